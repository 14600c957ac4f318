// The identification exchange (Report Server ID, function 17) that the
// connection page sends on the serial port itself.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// CRC-16/MODBUS of the bytes.
uint16_t crc16_generator_hex(const QByteArray &bytes);
// The four request bytes for a device address: address, 17, CRC low, CRC high.
QByteArray identification_request(int address);
// Length of a complete answer.
inline constexpr int identification_answer_size = 24;
// The device name of a 24-byte answer: the 18 bytes after address, function
// and byte count, decoded as Windows-1251, kept untrimmed.
QString parse_answer(const QByteArray &answer);
