// Arithmetic never stops a statement: a fault is noted here and raised by the
// executor once the statement is over. The first fault noted counts.
#pragma once

#include <cstdint>

namespace qv {

void noteNumericFault(std::uint16_t number) noexcept;
std::uint16_t takeNumericFault() noexcept;  // 0 when none is pending
void clearNumericFault() noexcept;

}  // namespace qv
