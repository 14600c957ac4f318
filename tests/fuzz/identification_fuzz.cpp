// libFuzzer target: any bytes as the answer to the identification request,
// and the request itself for the address the first byte names.
//
// The name is the answer without its first and last three bytes, one
// character per byte in Windows-1251 (checked against Qt's own Windows-1251
// decoder; the one byte the code page leaves undefined, 0x98, shows as the
// replacement character). The request's CRC is cross-checked against the
// simulator's CRC, and a frame followed by its CRC checks to zero. A name is
// accepted only from 24 bytes that check to zero, from the address asked,
// with function 17 and byte count 19.
#include "identification.h"
#include "rtu_frame.h"

#include <QStringDecoder>

#include <cstdint>
#include <span>

namespace {

uint16_t sim_crc(const QByteArray &bytes)
{
    return ksim::crc16(std::span(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray answer(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString name = parse_answer(answer);
    const qsizetype expected_length = size > 6 ? static_cast<qsizetype>(size) - 6 : 0;
    if (name.size() != expected_length)
        __builtin_trap();
    if (expected_length > 0) {
        static QStringDecoder windows1251("windows-1251");
        const QByteArray middle = answer.mid(3, expected_length);
        const QString reference = windows1251.decode(middle);
        if (reference.size() != expected_length)
            __builtin_trap();
        for (qsizetype i = 0; i < expected_length; ++i) {
            const char16_t want = static_cast<uint8_t>(middle[i]) == 0x98 ? u'\uFFFD' : reference[i].unicode();
            if (name[i].unicode() != want)
                __builtin_trap();
        }
    }

    if (crc16_generator_hex(answer) != sim_crc(answer))
        __builtin_trap();

    if (size >= 1) {
        if (const auto accepted = identified_name(answer, data[0])) {
            if (size != 24 || sim_crc(answer) != 0 || data[1] != 17 || data[2] != 19 || *accepted != name)
                __builtin_trap();
        } else if (size == 24 && sim_crc(answer) == 0 && data[1] == 17 && data[2] == 19) {
            __builtin_trap();
        }
        const QByteArray request = identification_request(data[0]);
        if (request.size() != 4 || static_cast<uint8_t>(request[0]) != data[0] || request[1] != 17)
            __builtin_trap();
        if (crc16_generator_hex(request) != 0 || sim_crc(request.left(2)) != crc16_generator_hex(request.left(2)))
            __builtin_trap();
    }
    return 0;
}
