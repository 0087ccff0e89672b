// The error number a call raises, or 0 when it goes through.
#pragma once

#include "values/failure.h"

namespace qv::testing {

template <typename Call>
int errorOf(Call call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.number;
  }
  return 0;
}

}  // namespace qv::testing
