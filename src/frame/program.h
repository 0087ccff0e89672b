// What the executor runs: numbered statements in text order. A statement does
// its work and tells the executor where to go next.
#pragma once

namespace qv {

struct Step {
  enum Kind { kNext, kJump, kCall, kReturn, kResume };
  Kind kind = kNext;
  int target = 0;
};

inline constexpr Step next() {
  return Step{};
}
inline constexpr Step jumpTo(int statement) {
  return Step{Step::kJump, statement};
}
inline constexpr Step callRoutine(int statement) {
  return Step{Step::kCall, statement};
}
inline constexpr Step returnFromRoutine() {
  return Step{Step::kReturn, 0};
}

class Program {
 public:
  virtual ~Program() = default;
  // Runs one statement; failures are raised (Failure), never returned.
  virtual Step run(int statement) = 0;
};

}  // namespace qv

namespace qv {

// A counted loop as two statements: the head sets the counter and takes the
// limit once, the closing step advances and tests. Steps are always 1.
template <typename N>
Step loopHead(N& counter, N& limit, N from, N to, int afterLoop) {
  counter = from;
  limit = to;
  return counter <= limit ? next() : jumpTo(afterLoop);
}

template <typename N>
Step loopNext(N& counter, N limit, int body) {
  counter = counter + 1;
  return counter <= limit ? jumpTo(body) : next();
}

}  // namespace qv
