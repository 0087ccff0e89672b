#include "console/headless_backend.h"

namespace qv {

void HeadlessBackend::addCharacters(std::string_view bytes) {
  for (const char c : bytes) addKey(characterKey(static_cast<std::uint8_t>(c)));
}

void HeadlessBackend::present(const ScreenImage& screen) {
  shown_ = screen;
  ++frames_;
}

void HeadlessBackend::takeInput(std::deque<Input>& queue) {
  queue.insert(queue.end(), arrived_.begin(), arrived_.end());
  arrived_.clear();
  // Keys up to the next break or terminate have been typed.
  while (!script_.empty() && script_.front().kind == Input::kKey) {
    queue.push_back(script_.front());
    script_.pop_front();
  }
}

void HeadlessBackend::waitForInput() {
  if (!arrived_.empty()) return;
  if (script_.empty()) throw ScriptExhausted{};
  // The wait is what lets the next break or terminate come.
  if (script_.front().kind != Input::kKey) {
    arrived_.push_back(script_.front());
    script_.pop_front();
  }
}

}  // namespace qv
