// libFuzzer target: the simulator's RTU framing on any bytes.
//
// - The length of a request, once the bytes at the head tell it, stays the
//   same however many bytes follow, and is at least the 4 bytes of the
//   shortest frame (address, function, CRC); before that more bytes are
//   needed, and the answer never goes back from known to needing more.
// - A frame followed by its CRC checks; the same frame with any one bit
//   flipped does not (CRC-16 finds every single-bit error); a frame of fewer
//   than 4 bytes never checks.
// - An exception reply is 5 bytes that check, with the function's top bit set.
#include "rtu_frame.h"

#include <cstdint>
#include <span>
#include <vector>

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);

    std::size_t known = ksim::kNeedMore;
    for (std::size_t k = 0; k <= size; ++k) {
        const std::size_t len = ksim::request_length(bytes.first(k));
        if (known == ksim::kNeedMore) {
            known = len;
            if (len != ksim::kNeedMore && len != ksim::kUnknownLength)
                check(len >= 4 && len >= k);
        } else {
            check(len == known);
        }
        if (size >= 2 && data[1] == ksim::fc::archive)
            check(ksim::archive_request_length(bytes.first(k)) == len);
    }

    check(ksim::crc_ok(bytes) == (size >= 4 && ksim::crc16(bytes.first(size - 2)) ==
                                                   static_cast<uint16_t>(data[size - 2] | (data[size - 1] << 8))));

    std::vector<uint8_t> frame(bytes.begin(), bytes.end());
    ksim::append_crc(frame);
    check(frame.size() == size + 2);
    check(ksim::crc_ok(frame) == (frame.size() >= 4));
    check(ksim::crc16(frame) == 0);
    if (frame.size() >= 4 && size > 0) {
        const std::size_t bit = (data[0] | (static_cast<std::size_t>(data[size - 1]) << 8)) % (frame.size() * 8);
        frame[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        check(!ksim::crc_ok(frame));
    }

    if (size >= 3) {
        const std::vector<uint8_t> reply = ksim::exception_reply(data[0], data[1], data[2]);
        check(reply.size() == 5 && reply[0] == data[0] && reply[1] == (data[1] | 0x80) && reply[2] == data[2]);
        check(ksim::crc_ok(reply));
    }
    return 0;
}
