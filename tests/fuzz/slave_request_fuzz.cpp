// libFuzzer target: the simulator's whole request handling on any line
// traffic. The input is a series of chunks, each a two-byte big-endian header
// (top bit: the line goes quiet after the chunk; the rest: its length) and the
// bytes the master sent. A fresh meter (a cleared register image, model, archives)
// serves each input; its replies go into a pipe.
//
// Besides never crashing or overrunning a buffer, every reply read back from
// the pipe must be a frame a master can take: a nonzero address, a known
// function (or an exception of codes 1-3), the length that function gives,
// and a valid CRC.
#include "device_model.h"
#include "register_image.h"
#include "rtu_frame.h"
#include "slave_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// The pipe the meter writes its replies to: large enough for every reply of
// the longest input, so a write never blocks.
struct ReplyPipe {
    int read_end = -1, write_end = -1;
    ReplyPipe()
    {
        int fds[2];
        check(::pipe2(fds, O_CLOEXEC) == 0);
        read_end = fds[0];
        write_end = fds[1];
        check(::fcntl(write_end, F_SETPIPE_SZ, 1 << 20) >= (1 << 20));
        check(::fcntl(read_end, F_SETFL, O_NONBLOCK) == 0);
    }
    std::vector<uint8_t> drain() const
    {
        std::vector<uint8_t> out;
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(read_end, buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// Length of the reply at the head of `r`, checked against its CRC.
std::size_t reply_length(std::span<const uint8_t> r)
{
    check(r.size() >= 5 && r[0] != 0);
    const uint8_t function = r[1];
    std::size_t len = 0;
    if (function & 0x80) {
        check(r[2] >= 1 && r[2] <= 3);
        len = 5;
    } else if (function == ksim::fc::read_holding || function == ksim::fc::read_input) {
        check(r[2] >= 2 && r[2] <= 250 && r[2] % 2 == 0);
        len = 5 + r[2];
    } else if (function == ksim::fc::write_single || function == ksim::fc::write_multiple) {
        len = 8;
    } else if (function == ksim::fc::report_server_id) {
        check(r[2] == 19);
        len = 24;
    } else if (function == ksim::fc::archive) {
        // A record of 65 bytes, 49 for the free-interval archive.
        const std::size_t full = 2 + ksim::archive::kRecordBytes + 2;
        const std::size_t free = 2 + ksim::archive::kFreeRecordBytes + 2;
        len = r.size() >= full && ksim::crc_ok(r.first(full)) ? full : free;
    } else {
        check(false);
    }
    check(r.size() >= len && ksim::crc_ok(r.first(len)));
    return len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    static const ReplyPipe pipe;
    // One image for every input, cleared as a new meter's: allocating its
    // 256 KiB afresh each time would spend the run in page faults.
    static const auto image = std::make_unique<ksim::RegisterImage>();
    image->holding.fill(0);
    image->input.fill(0);
    ksim::ModelOptions model_options;
    model_options.freeze = true;
    ksim::DeviceModel model(*image, model_options);
    ksim::ServerOptions options;
    options.name.assign(18, ' ');
    ksim::SlaveServer server(pipe.write_end, *image, model, options);

    std::size_t at = 0;
    while (at + 2 <= size) {
        const bool quiet = data[at] & 0x80;
        const std::size_t length = std::min<std::size_t>(((data[at] & 0x7F) << 8) | data[at + 1], size - at - 2);
        at += 2;
        server.receive(std::span(data + at, length));
        at += length;
        if (quiet)
            server.line_quiet();
    }
    server.line_quiet();

    const std::vector<uint8_t> replies = pipe.drain();
    for (std::size_t r = 0; r < replies.size();)
        r += reply_length(std::span(replies).subspan(r));
    return 0;
}
