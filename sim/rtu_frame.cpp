#include "rtu_frame.h"

namespace ksim {

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            const bool lsb = crc & 1u;
            crc >>= 1;
            if (lsb)
                crc ^= 0xA001;
        }
    }
    return crc;
}

void append_crc(std::vector<std::uint8_t> &frame)
{
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool crc_ok(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 4)
        return false;
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

std::size_t archive_request_length(std::span<const std::uint8_t> buf)
{
    // address, 65, archive number (2), count (2), key, CRC (2): archives 0-3 are
    // read by a 6-byte date key, 4-14 by a 2-byte entry number. For any other
    // archive number the frame ends at the next silence.
    if (buf.size() < 4)
        return kNeedMore;
    const unsigned archive = (static_cast<unsigned>(buf[2]) << 8) | buf[3];
    if (archive <= 3)
        return 14;
    if (archive <= 14)
        return 10;
    return kUnknownLength;
}

std::size_t request_length(std::span<const std::uint8_t> buf)
{
    if (buf.size() < 2)
        return kNeedMore;
    switch (buf[1]) {
    case fc::read_holding:
    case fc::read_input:
    case fc::write_single:
        return 8;
    case fc::write_multiple:
        // address, function, start(2), count(2), byte count, data, CRC(2)
        if (buf.size() < 7)
            return kNeedMore;
        return 9 + static_cast<std::size_t>(buf[6]);
    case fc::report_server_id:
        return 4;
    case fc::archive:
        return archive_request_length(buf);
    default:
        return kUnknownLength;
    }
}

std::vector<std::uint8_t> exception_reply(std::uint8_t address, std::uint8_t function, std::uint8_t code)
{
    std::vector<std::uint8_t> out{address, static_cast<std::uint8_t>(function | 0x80), code};
    append_crc(out);
    return out;
}

}  // namespace ksim
