// Texts of fuzz inputs: the bytes as UTF-8 (invalid sequences become
// replacement characters, as in any text field) or as UTF-16 code units
// (reaching every QChar, lone surrogates included).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

inline QString utf8_text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

inline QString utf16_text(const uint8_t *data, size_t size)
{
    QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, size / 2 * 2);
    return text;
}

}  // namespace fuzz
