#include "values/text_array.h"

#include "values/failure.h"
#include "values/numeric_fault.h"

namespace qv {

void TextArray::dimension(Number upperBound) {
  if (dimensioned_) raiseError(kErrRedimension);
  const auto bound = roundToIndex(upperBound);
  if (!bound) {
    noteNumericFault(kErrOverflow);
    raiseError(kErrSubscript);
  }
  if (*bound < 0 || *bound + 1 > kMaxTableElements) raiseError(kErrSubscript);
  elements_.resize(static_cast<std::size_t>(*bound) + 1);  // bad_alloc becomes error 7
  dimensioned_ = true;
}

Text& TextArray::element(Number index) {
  const auto i = roundToIndex(index);
  if (!i) {
    noteNumericFault(kErrOverflow);
    raiseError(kErrSubscript);
  }
  if (!dimensioned_ || *i < 0 || *i > upperBound()) raiseError(kErrSubscript);
  return elements_[static_cast<std::size_t>(*i)];
}

void TextArray::reset() {
  elements_.clear();
  elements_.shrink_to_fit();
  dimensioned_ = false;
}

}  // namespace qv
