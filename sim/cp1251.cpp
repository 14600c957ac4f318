/*
 * Turns UTF-8 text into single-byte Windows-1251 for the device name. utf8_to_cp1251() decodes one
 * code point at a time, cp1251_of() maps it, and device_name_field() fits the result to its fixed
 * width. Malformed input never fails; it yields '?'.
 */
#include "cp1251.h"

namespace ksim {

namespace {

std::uint8_t cp1251_of(char32_t c)
{
    if (c < 0x80)
        return static_cast<std::uint8_t>(c);
    // The letters А to я stand in the same order in both sets, so one offset serves: U+0416
    // becomes 0xC6.
    if (c >= 0x0410 && c <= 0x044F)
        return static_cast<std::uint8_t>(0xC0 + (c - 0x0410));
    switch (c) {
    case 0x0401:
        return 0xA8;  // Ё
    case 0x0451:
        return 0xB8;  // ё
    case 0x0404:
        return 0xAA;  // Є
    case 0x0454:
        return 0xBA;  // є
    case 0x0406:
        return 0xB2;  // І
    case 0x0456:
        return 0xB3;  // і
    case 0x0407:
        return 0xAF;  // Ї
    case 0x0457:
        return 0xBF;  // ї
    case 0x040E:
        return 0xA1;  // Ў
    case 0x045E:
        return 0xA2;  // ў
    case 0x2116:
        return 0xB9;  // №
    case 0x00A0:
        return 0xA0;  // no-break space
    case 0x00B0:
        return 0xB0;  // °
    default:
        return '?';
    }
}

}  // namespace

std::vector<std::uint8_t> utf8_to_cp1251(std::string_view utf8)
{
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        char32_t c = 0;
        std::size_t len = 1;
        if (b0 < 0x80) {
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            c = b0 & 0x1F;
            len = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            c = b0 & 0x0F;
            len = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            c = b0 & 0x07;
            len = 4;
        } else {
            out.push_back('?');
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text gives one '?', and its remaining bytes are
        // dropped.
        if (i + len > utf8.size()) {
            out.push_back('?');
            break;
        }
        bool valid = true;
        for (std::size_t j = 1; j < len; ++j) {
            const auto b = static_cast<unsigned char>(utf8[i + j]);
            if ((b & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (b & 0x3F);
        }
        if (!valid) {
            out.push_back('?');
            // Skips the lead byte alone, so the byte that broke the sequence is read again: 0xD0
            // 0x41 becomes "?A".
            ++i;
            continue;
        }
        out.push_back(cp1251_of(c));
        i += len;
    }
    return out;
}

std::vector<std::uint8_t> device_name_field(std::string_view utf8)
{
    auto out = utf8_to_cp1251(utf8);
    // The cut comes after conversion, when each character is one byte, so it cannot split a
    // letter.
    out.resize(18, ' ');
    return out;
}

}  // namespace ksim
