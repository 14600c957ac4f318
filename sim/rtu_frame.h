// RTU framing helpers: CRC-16/MODBUS and request lengths by function code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ksim {

// CRC-16/MODBUS: initial value 0xFFFF, reflected polynomial 0xA001.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// Appends the CRC of `frame` to it, low byte first.
void append_crc(std::vector<std::uint8_t> &frame);

// True when the last two bytes of `frame` are the CRC of the bytes before them.
bool crc_ok(std::span<const std::uint8_t> frame);

// Function codes the meter understands.
namespace fc {
inline constexpr std::uint8_t read_holding = 3;
inline constexpr std::uint8_t read_input = 4;
inline constexpr std::uint8_t write_single = 6;
inline constexpr std::uint8_t write_multiple = 16;
inline constexpr std::uint8_t report_server_id = 17;
inline constexpr std::uint8_t archive = 0x41;
}  // namespace fc

// Exception codes.
namespace exc {
inline constexpr std::uint8_t illegal_function = 1;
inline constexpr std::uint8_t illegal_address = 2;
inline constexpr std::uint8_t illegal_value = 3;
}  // namespace exc

inline constexpr std::size_t kNeedMore = 0;
inline constexpr std::size_t kUnknownLength = static_cast<std::size_t>(-1);

// Length of the request frame at the start of `buf`, CRC included.
// kNeedMore: not enough bytes yet to tell. kUnknownLength: the function code
// does not fix the length; the frame ends at the next silence on the line.
std::size_t request_length(std::span<const std::uint8_t> buf);

// Length of an archive request (function 0x41) at the start of `buf`, CRC
// included: 14 bytes for archives 0-3 (date key), 10 for 4-14 (entry key).
std::size_t archive_request_length(std::span<const std::uint8_t> buf);

// Exception reply: address, function | 0x80, code, CRC.
std::vector<std::uint8_t> exception_reply(std::uint8_t address, std::uint8_t function, std::uint8_t code);

inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline void put_be16(std::vector<std::uint8_t> &out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace ksim
