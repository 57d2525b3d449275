// Decimal texts of the decoders' table cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zentrel {

std::string decimal_text(int64_t value);
std::string unsigned_decimal_text(uint64_t value);

// Signed 64-bit value of a decimal text: leading blanks skipped, an optional
// sign, digits up to the first non-digit. Throws std::invalid_argument when no
// digit follows and std::out_of_range when the value does not fit.
int64_t decimal_value(std::string_view text);

}  // namespace zentrel
