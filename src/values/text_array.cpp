#include "values/text_array.h"

#include <new>

#include "values/failure.h"
#include "values/numeric_fault.h"

namespace qv {

namespace {

std::size_t elementsFor(Number upperBound) {
  const auto bound = roundToIndex(upperBound);
  if (!bound) {
    noteNumericFault(kErrOverflow);
    raiseError(kErrSubscript);
  }
  if (*bound < 0 || *bound + 1 > kMaxTableElements) raiseError(kErrSubscript);
  return static_cast<std::size_t>(*bound) + 1;
}

}  // namespace

void TextArray::dimension(Number upperBound) {
  if (dimensioned_) raiseError(kErrRedimension);
  elements_.resize(elementsFor(upperBound));  // bad_alloc becomes error 7
  dimensioned_ = true;
}

// A text moves without a failure, so a growth that cannot get its memory leaves the
// elements where they were.
void TextArray::resizeKeeping(Number upperBound) {
  if (!dimensioned_) raiseError(kErrSubscript);
  const std::size_t size = elementsFor(upperBound);
  try {
    elements_.resize(size);
  } catch (const std::bad_alloc&) {
    raiseError(kErrOutOfMemory);
  }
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
