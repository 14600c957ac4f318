/*
 * Builds the identification request and turns the meter's answer into a device name.
 * identified_name() is the checking way in: size, header and CRC must all match before it hands
 * the bytes to parse_answer(), which itself looks at nothing but the length. The request and the
 * check share one CRC routine, and both put the CRC low byte first.
 */
#include "identification.h"

uint16_t crc16_generator_hex(const QByteArray &bytes)
{
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        // Without the cast a signed char of 0x80 or more would be sign-extended and flip the CRC's
        // high byte too.
        crc ^= static_cast<uint8_t>(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

QByteArray identification_request(int address)
{
    QByteArray frame;
    frame.append(static_cast<char>(address & 0xFF));
    frame.append(static_cast<char>(17));
    const uint16_t crc = crc16_generator_hex(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

namespace {

// Windows-1251 upper half, 0x80-0xFF. 0x98 is the one code the code page leaves
// undefined: it shows as U+FFFD, the replacement character, so a damaged name
// byte is visible instead of silently dropped or shifting the name.
const char16_t cp1251_high[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

QChar cp1251(uint8_t b)
{
    if (b < 0x80)
        return QChar(b);
    // Has to come before the table lookup: the table's listed codes end at 0xBF. The letters from
    // here on are contiguous in Unicode, so 0xE0 gives 0x0410 + 0x20 = U+0430.
    if (b >= 0xC0)
        return QChar(static_cast<char16_t>(0x0410 + (b - 0xC0)));  // А … я
    return QChar(cp1251_high[b - 0x80]);
}

}  // namespace

QString device_name_text(QByteArrayView name_bytes)
{
    QString name;
    name.reserve(name_bytes.size());
    for (const char c : name_bytes)
        name.append(cp1251(static_cast<uint8_t>(c)));
    return name;
}

QString parse_answer(const QByteArray &answer)
{
    if (answer.size() <= 6)
        return {};
    // Of 24 bytes this keeps 18: three header bytes go in front, the last data byte and the two
    // CRC bytes behind.
    return device_name_text(QByteArrayView(answer).sliced(3, answer.size() - 6));
}

std::optional<QString> identified_name(const QByteArray &answer, int address)
{
    if (answer.size() != identification_answer_size)
        return std::nullopt;
    const auto byte = [&](int i) { return static_cast<uint8_t>(answer[i]); };
    // The byte count covers what lies between the three header bytes and the CRC: 24 - 5 = 19.
    if (byte(0) != (address & 0xFF) || byte(1) != 17 || byte(2) != identification_answer_size - 5)
        return std::nullopt;
    const uint16_t crc = static_cast<uint16_t>(byte(identification_answer_size - 2) |
                                               (byte(identification_answer_size - 1) << 8));
    if (crc16_generator_hex(answer.first(identification_answer_size - 2)) != crc)
        return std::nullopt;
    return parse_answer(answer);
}
