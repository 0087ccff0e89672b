/*
 * Keeps a single process-wide fault number, where 0 means none: later faults are dropped until it
 * is taken or cleared.
 */
#include "values/numeric_fault.h"

namespace qv {
namespace {
std::uint16_t pendingFault = 0;
}

void noteNumericFault(std::uint16_t number) noexcept {
  if (pendingFault == 0) pendingFault = number;
}

std::uint16_t takeNumericFault() noexcept {
  const std::uint16_t fault = pendingFault;
  pendingFault = 0;
  return fault;
}

void clearNumericFault() noexcept {
  pendingFault = 0;
}

}  // namespace qv
