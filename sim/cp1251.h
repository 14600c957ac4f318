// UTF-8 to Windows-1251 for the device name (Cyrillic and ASCII).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ksim {

// Converts UTF-8 text; characters outside ASCII and Cyrillic become '?'.
std::vector<std::uint8_t> utf8_to_cp1251(std::string_view utf8);

// The 18-byte name field of the identification answer: converted, cut or
// padded with blanks.
std::vector<std::uint8_t> device_name_field(std::string_view utf8);

}  // namespace ksim
