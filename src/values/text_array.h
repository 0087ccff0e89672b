// A table of text values with the lower bound 0, dimensioned once; only the save's merge
// sizes it again, for a file whose count grew or shrank since it was read.
#pragma once

#include <vector>

#include "values/number.h"
#include "values/text.h"

namespace qv {

inline constexpr int kMaxTableElements = 32767;

class TextArray {
 public:
  // Errors: 10 when already dimensioned, 9 for a bound below 0 or too many
  // elements, 6 (as a numeric fault) for a bound beyond 16 bits, 7 for memory.
  void dimension(Number upperBound);
  // A new upper bound for a table already made: the elements up to it keep their texts,
  // new ones are empty, and those above it are released. Errors: 9 when not dimensioned
  // yet, else as for dimension; on any of them the table is as it was.
  void resizeKeeping(Number upperBound);
  bool dimensioned() const { return dimensioned_; }
  int upperBound() const { return static_cast<int>(elements_.size()) - 1; }

  // Error 9 outside the bounds; 6 when the index does not fit 16 bits.
  Text& element(Number index);
  void reset();  // back to undimensioned, every text released

 private:
  std::vector<Text> elements_;
  bool dimensioned_ = false;
};

}  // namespace qv
