// The identification exchange (Report Server ID, function 17): its frames.
// The device link reads it (identify_meter, serial_identify.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// CRC-16/MODBUS of the bytes.
uint16_t crc16_generator_hex(const QByteArray &bytes);
// The four request bytes for a device address: address, 17, CRC low, CRC high.
QByteArray identification_request(int address);
// Length of a complete answer.
inline constexpr int identification_answer_size = 24;
// The device name of a 24-byte answer: the 18 bytes after address, function
// and byte count, decoded as Windows-1251, kept untrimmed.
QString parse_answer(const QByteArray &answer);
// Name bytes as they come in an answer, decoded as Windows-1251, one
// character per byte, untrimmed.
QString device_name_text(QByteArrayView name_bytes);
// The device name of an answer from the meter at `address`, or nothing when
// the bytes are no such answer: not 24 bytes, another address, another
// function (an exception answer), a byte count other than 19, or a CRC that
// does not check. Such an answer counts as no answer.
std::optional<QString> identified_name(const QByteArray &answer, int address);
