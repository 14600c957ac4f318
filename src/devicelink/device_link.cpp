// The device link library (c_files/main.so): every Modbus RTU exchange of the
// program with the meter, behind a plain C ABI, on top of libmodbus.
//
// One link to one device is open at a time. A single mutex serialises every
// operation, opening and closing included: the GUI thread and the page readers
// call in at once, and their frames must never interleave on the line.

#include <modbus/modbus.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#define KETRAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

std::mutex link_mutex;
modbus_t *link_ctx = nullptr;  // guarded by link_mutex
// The response timeout of the open link: how long the line must stay quiet
// before nothing more is expected from the meter.
std::chrono::microseconds quiet_time{0};  // guarded by link_mutex

// Request/answer pairing. A Modbus RTU answer does not name its request, and a
// meter that stalls keeps the requests sent to it meanwhile and answers them all
// once it goes on; answers to reads of the same length look alike. So after any
// exchange that did not end with a well-formed answer, the line counts as out of
// step, and the next exchange first sends a marker request whose answer cannot
// be mistaken for any other (Report Server ID, function 17, which the meter
// answers with its name; a refusal, function 0x91, marks as well). Everything
// that arrives before the marker's answer belongs to earlier requests and is
// discarded; the meter answers in order, so once the marker's answer is in,
// every earlier request has been answered or lost. While out of step only
// markers go out, so what may still come late can only be a marker's answer,
// which no register or archive request accepts.
bool out_of_step = false;           // guarded by link_mutex
std::string link_port;              // the port of the open (or last) link
bool marker_answered = false;       // the meter on link_port has answered a marker
int silent_markers = 0;             // markers in a row the meter on link_port ignored
bool markers_unanswered = false;    // it never answers them: fall back to silence
int markers_sent = 0;               // markers sent since the line went out of step
int markers_seen = 0;               // answers to them seen since
// A meter that has never answered a marker and let this many in a row go
// unanswered on a silent line is taken not to know function 17: from then on
// a line silent for a response timeout counts as in step again.
constexpr int markers_before_fallback = 8;
constexpr uint8_t fc_report_server_id = 0x11;

// The trace hook (set_trace): every request and every answer of every
// operation, in line order, called with link_mutex held. Null: tracing off,
// one relaxed load per exchange.
//   direction 0 request, 1 answer; bytes as on the line (CRC included);
//   outcome of an answer 0 ok, 1 timeout (nothing came), 2 CRC error,
//   3 exception answer, 4 wrong length or bad answer, 5 port failed;
//   answer_us: from the request leaving to the answer's last byte.
using trace_fn = void (*)(int direction, const uint8_t *bytes, int length, int outcome, uint32_t answer_us);
std::atomic<trace_fn> trace_hook{nullptr};

enum Outcome { out_ok = 0, out_timeout = 1, out_crc = 2, out_exception = 3, out_bad = 4, out_port = 5 };

uint16_t crc16_modbus(const uint8_t *p, int n)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Clock registers (holding): two each, high word first, Unix time.
constexpr int clock_regs[3] = {32768, 32770, 32772};  // clock, winter switch, summer switch
constexpr int time_mode_reg = 64;                     // daylight-saving mode code 0-2

// Return codes of build_server.
constexpr int open_ok = 0;
constexpr int open_failed = -1;
constexpr int open_bad_settings = -2;
constexpr int open_no_access = -3;
constexpr int open_no_port = -4;

// Return codes of the register operations.
constexpr int op_ok = 0;
constexpr int op_failed = -1;       // timeout, bad or refused answer, no link
constexpr int op_port_failed = -5;  // the port itself failed: adapter pulled, pty gone

constexpr int fc_write_single = 0x06;
constexpr int fc_write_multiple = 0x10;

void close_locked()
{
    if (link_ctx) {
        modbus_close(link_ctx);
        modbus_free(link_ctx);
        link_ctx = nullptr;
    }
}

// Splits a seconds/microseconds pair whose microseconds overflow one second.
void normalise(uint32_t &s, uint32_t &us)
{
    s += us / 1000000;
    us %= 1000000;
}

bool valid_range(int address, int count)
{
    return address >= 0 && address + count - 1 <= 0xFFFF;
}

// Whether an errno left by libmodbus or by the descriptor says that the port
// itself is gone rather than that the meter answered badly or not at all.
// libmodbus reports a read() that gives 0 after select() found the descriptor
// readable as ECONNRESET: on a serial port that is the hang-up of a vanished
// adapter or of a pty whose other side closed; the next write then gives EIO.
bool port_gone(int err)
{
    switch (err) {
    case EIO:
    case ENODEV:
    case ENXIO:
    case EBADF:
    case ECONNRESET:
        return true;
    default:
        return false;
    }
}

enum class Drain { quiet, noisy, port_gone };

// Reads and discards whatever arrives until the line has been quiet for
// `quiet`, for at most `limit` in all. A meter that answers after the response
// timeout sends its late answer during this wait, so it is never taken for the
// answer to the next request.
Drain drain_line(int fd, std::chrono::microseconds quiet, std::chrono::microseconds limit)
{
    const auto start = Clock::now();
    auto last_byte = start;
    for (;;) {
        const auto now = Clock::now();
        if (now - last_byte >= quiet)
            return Drain::quiet;
        if (now - start >= limit)
            return Drain::noisy;
        const auto until = std::min(last_byte + quiet, start + limit);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(wait.count(), 1)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return port_gone(errno) ? Drain::port_gone : Drain::noisy;
        }
        if (r == 0)
            continue;
        if (p.revents & POLLNVAL)
            return Drain::port_gone;
        uint8_t buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            last_byte = Clock::now();
            continue;
        }
        if (n == 0)  // readable but nothing to read: hung up
            return Drain::port_gone;
        if (errno == EAGAIN || errno == EINTR)
            continue;
        return port_gone(errno) ? Drain::port_gone : Drain::noisy;
    }
}

std::chrono::microseconds timeout_of(int (*get)(modbus_t *, uint32_t *, uint32_t *), modbus_t *ctx)
{
    uint32_t s = 0, us = 0;
    if (get(ctx, &s, &us) < 0)
        return std::chrono::microseconds(0);
    return std::chrono::seconds(s) + std::chrono::microseconds(us);
}

// Reads exactly `n` bytes into `out`: the first within `first`, each later one
// within `gap` of the one before (a zero gap: the first timeout again).
// 0 when all arrived, -1 with errno set otherwise; `total` grows by the
// bytes that did arrive.
int read_exact(int fd, uint8_t *out, int n, std::chrono::microseconds first, std::chrono::microseconds gap, int &total)
{
    if (gap.count() == 0)
        gap = first;
    int got = 0;
    auto deadline = Clock::now() + first;
    while (got < n) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        const ssize_t k = ::read(fd, out + got, static_cast<size_t>(n - got));
        if (k > 0) {
            got += static_cast<int>(k);
            total += static_cast<int>(k);
            deadline = Clock::now() + gap;
            continue;
        }
        if (k == 0) {
            errno = ECONNRESET;
            return -1;
        }
        if (errno == EAGAIN || errno == EINTR)
            continue;
        return -1;
    }
    return 0;
}

// True when bytes beyond the expected answer are already waiting: the peer
// sent a longer frame than this request calls for.
bool bytes_waiting(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Reads the answer to `req` into `rsp`: `answer_len` bytes (CRC included) for
// an answer, 5 for an exception answer (function | 0x80). 0 for a good answer
// from our address with our function; -1 with errno set otherwise (ETIMEDOUT,
// EMBBADCRC, an exception code, EMBBADDATA, or the port's own error). A reply
// with a damaged byte count or function is still read to its expected length,
// so it fails its CRC instead of being taken for a silent meter.
int receive_answer(modbus_t *ctx, const uint8_t *req, uint8_t *rsp, int answer_len, int &got)
{
    const int fd = modbus_get_socket(ctx);
    const auto first = timeout_of(modbus_get_response_timeout, ctx);
    const auto gap = timeout_of(modbus_get_byte_timeout, ctx);
    if (read_exact(fd, rsp, 2, first, gap, got) < 0)
        return -1;
    const bool exception = rsp[1] == (req[1] | 0x80);
    const int total = exception ? 5 : answer_len;
    if (read_exact(fd, rsp + 2, total - 2, gap.count() ? gap : first, gap, got) < 0)
        return -1;
    const uint16_t crc = crc16_modbus(rsp, total - 2);
    if (rsp[total - 2] != (crc & 0xFF) || rsp[total - 1] != (crc >> 8)) {
        errno = EMBBADCRC;
        return -1;
    }
    if (rsp[0] != req[0]) {
        errno = EMBBADDATA;
        return -1;
    }
    if (exception) {
        errno = rsp[2] < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + rsp[2] : EMBBADEXC;
        return -1;
    }
    if (rsp[1] != req[1] || bytes_waiting(fd)) {
        errno = EMBBADDATA;
        return -1;
    }
    return 0;
}

bool exception_answer(int err)
{
    return err == EMBBADEXC || (err > MODBUS_ENOBASE && err < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX);
}

int outcome_of(int err, int got)
{
    if (port_gone(err))
        return out_port;
    if (err == ETIMEDOUT)
        return got == 0 ? out_timeout : out_bad;
    if (err == EMBBADCRC)
        return out_crc;
    if (exception_answer(err))
        return out_exception;
    return out_bad;
}

// One request and its answer on the open link, both handed to the trace hook
// when one is set. `req` is the frame without its CRC (libmodbus appends it).
int transact(modbus_t *ctx, const uint8_t *req, int len, uint8_t *rsp, int answer_len)
{
    const trace_fn trace = trace_hook.load(std::memory_order_relaxed);
    if (trace) {
        uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
        std::copy(req, req + len, frame);
        const uint16_t crc = crc16_modbus(req, len);
        frame[len] = static_cast<uint8_t>(crc & 0xFF);
        frame[len + 1] = static_cast<uint8_t>(crc >> 8);
        trace(0, frame, len + 2, out_ok, 0);
    }
    int got = 0;
    const auto sent = trace ? Clock::now() : Clock::time_point{};
    int rc = modbus_send_raw_request(ctx, req, len) < 0 ? -1 : receive_answer(ctx, req, rsp, answer_len, got);
    if (trace) {
        const int err = errno;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
        trace(1, rsp, got, rc == 0 ? out_ok : outcome_of(err, got), static_cast<uint32_t>(us));
        errno = err;
    }
    return rc;
}

// The length of the marker's answer (or refusal) that starts at `at` in
// `buf`, 0 when none starts there (yet). Frames: address, 17, byte count n,
// n bytes, CRC; address, 0x91, exception code, CRC.
int marker_answer_at(const std::vector<uint8_t> &buf, size_t at, uint8_t address)
{
    const size_t left = buf.size() - at;
    if (left < 5 || buf[at] != address)
        return 0;
    size_t len = 0;
    if (buf[at + 1] == fc_report_server_id)
        len = 5 + static_cast<size_t>(buf[at + 2]);
    else if (buf[at + 1] == (fc_report_server_id | 0x80))
        len = 5;
    else
        return 0;
    if (left < len)
        return 0;
    const uint16_t crc = crc16_modbus(&buf[at], static_cast<int>(len - 2));
    if (buf[at + len - 2] != (crc & 0xFF) || buf[at + len - 1] != (crc >> 8))
        return 0;
    return static_cast<int>(len);
}

// Brings an out-of-step line back in step (see out_of_step): sends the marker
// and reads the line, discarding every byte before the marker's answer, for as
// long as the meter keeps talking; gives up after a response timeout of
// silence. op_ok once the marker's answer is in; op_failed (still out of step)
// or op_port_failed otherwise. Marker and answer go to the trace like any
// exchange; the discarded late answers do not.
int bring_in_step(modbus_t *ctx)
{
    const int fd = modbus_get_socket(ctx);
    if (markers_unanswered) {  // a meter without function 17: silence only
        const Drain d = drain_line(fd, quiet_time, 3 * quiet_time);
        if (d == Drain::port_gone)
            return op_port_failed;
        if (d == Drain::noisy) {
            modbus_flush(ctx);
            return op_failed;
        }
        out_of_step = false;
        return op_ok;
    }
    const uint8_t address = static_cast<uint8_t>(modbus_get_slave(ctx));
    const uint8_t req[2] = {address, fc_report_server_id};
    const trace_fn trace = trace_hook.load(std::memory_order_relaxed);
    if (trace) {
        uint8_t frame[4] = {req[0], req[1], 0, 0};
        const uint16_t crc = crc16_modbus(req, 2);
        frame[2] = static_cast<uint8_t>(crc & 0xFF);
        frame[3] = static_cast<uint8_t>(crc >> 8);
        trace(0, frame, 4, out_ok, 0);
    }
    const auto sent = Clock::now();
    auto traced_answer = [&](const uint8_t *bytes, int n, int outcome) {
        if (trace)
            trace(1, bytes, n, outcome,
                  static_cast<uint32_t>(
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count()));
    };
    if (modbus_send_raw_request(ctx, req, 2) < 0) {
        const int err = errno;
        traced_answer(nullptr, 0, port_gone(err) ? out_port : out_bad);
        return port_gone(err) ? op_port_failed : op_failed;
    }
    ++markers_sent;
    // Once every marker sent since the line went out of step has its answer,
    // bytes that follow can only be late answers sent back to back, so a short
    // pause ends them. An answer to an earlier marker while later ones are
    // still unanswered: the line must then stay silent for a response timeout.
    auto gap = timeout_of(modbus_get_byte_timeout, ctx);
    if (gap.count() == 0 || gap > quiet_time)
        gap = quiet_time;
    const auto limit = sent + std::max<std::chrono::microseconds>(8 * quiet_time, std::chrono::seconds(1));
    std::vector<uint8_t> buf;
    int received = 0;  // bytes since the marker went out
    bool found = false;
    auto quiet_until = sent + quiet_time;
    for (;;) {
        const auto now = Clock::now();
        if (now >= quiet_until || now >= limit)
            break;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(quiet_until, limit) - now);
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(wait.count(), 1)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (r > 0 && (p.revents & POLLNVAL))) {
            const int err = r < 0 ? errno : EBADF;
            traced_answer(buf.data(), static_cast<int>(buf.size()), out_port);
            return port_gone(err) ? op_port_failed : op_failed;
        }
        if (r == 0)
            continue;
        uint8_t chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            const int err = n == 0 ? ECONNRESET : errno;
            traced_answer(buf.data(), static_cast<int>(buf.size()), out_port);
            return port_gone(err) ? op_port_failed : op_failed;
        }
        if (n < 0)
            continue;
        received += static_cast<int>(n);
        buf.insert(buf.end(), chunk, chunk + n);
        quiet_until = Clock::now() + (found && markers_seen >= markers_sent ? gap : quiet_time);
        for (size_t at = 0; at < buf.size(); ++at) {
            if (const int len = marker_answer_at(buf, at, address)) {
                if (!found)
                    traced_answer(&buf[at], len, out_ok);
                found = true;
                ++markers_seen;
                quiet_until = Clock::now() + (markers_seen >= markers_sent ? gap : quiet_time);
                buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at) + len);
                at = static_cast<size_t>(-1);
            }
        }
        if (buf.size() > 4096)  // a babbling line: keep what may start a frame
            buf.erase(buf.begin(), buf.end() - 300);
    }
    if (found) {
        out_of_step = false;
        markers_sent = markers_seen = 0;
        marker_answered = true;
        silent_markers = 0;
        if (bytes_waiting(fd))  // the line never paused: start from a clean slate next time
            modbus_flush(ctx);
        return op_ok;
    }
    if (received == 0) {
        traced_answer(nullptr, 0, out_timeout);
        if (!marker_answered && ++silent_markers >= markers_before_fallback)
            markers_unanswered = true;
    } else {
        // Only what came after the marker, too long for a refusal: its answer,
        // garbled; anything else: a line still busy with other answers.
        const bool garbled = buf.size() > 5 && static_cast<int>(buf.size()) == received;
        traced_answer(buf.data(), static_cast<int>(buf.size()), garbled ? out_crc : out_bad);
        silent_markers = 0;
    }
    if (Clock::now() >= limit)
        modbus_flush(ctx);
    return op_failed;
}

// Runs one exchange on the open link: `op` returns >= 0 for a good answer,
// -1 with errno set otherwise. An exchange that ends without a well-formed
// answer (a refusal is one) leaves the line out of step, and it is brought
// back in step at once, before the failure is returned: a failed attempt so
// lasts about two response timeouts against a stalled meter, and the retries
// span its stall. An out-of-step line (the marker went unanswered) is brought
// back in step before the request goes out. A dead port gives op_port_failed
// at once.
template <class Exchange> int exchange(Exchange &&op)
{
    if (!link_ctx)
        return op_failed;
    if (out_of_step) {
        const int rc = bring_in_step(link_ctx);
        if (rc != op_ok)
            return rc;
    }
    errno = 0;
    if (op(link_ctx) >= 0)
        return op_ok;
    const int err = errno;
    if (port_gone(err))
        return op_port_failed;
    if (exception_answer(err))
        return op_failed;
    out_of_step = true;
    return bring_in_step(link_ctx) == op_port_failed ? op_port_failed : op_failed;
}

// Function 03 or 04: `count` registers from `address` into `buf`.
int read_registers(uint8_t function, uint16_t *buf, int address, int count)
{
    if (!buf || !valid_range(address, count))
        return op_failed;
    std::lock_guard lock(link_mutex);
    return exchange([&](modbus_t *ctx) {
        const uint8_t req[6] = {
            static_cast<uint8_t>(modbus_get_slave(ctx)), function, static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address & 0xFF),        0,        static_cast<uint8_t>(count)};
        uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
        if (transact(ctx, req, 6, rsp, 5 + 2 * count) < 0)
            return -1;
        if (rsp[2] != 2 * count) {
            errno = EMBBADDATA;
            return -1;
        }
        for (int i = 0; i < count; ++i)
            buf[i] = static_cast<uint16_t>((rsp[3 + 2 * i] << 8) | rsp[4 + 2 * i]);
        return 0;
    });
}

int read_holding(uint16_t *buf, int address, int count)
{
    return read_registers(0x03, buf, address, count);
}

int read_input(uint16_t *buf, int address, int count)
{
    return read_registers(0x04, buf, address, count);
}

// One register goes out as function 06, two as function 16; words are sent in
// buffer order (word 0 to `address`), the caller has already put the high word
// first. libmodbus takes any answer with the right function code and length for
// the answer to a write, so the echo is checked here: function 06 must echo
// address and value, function 16 address and count.
int write_holding(const uint16_t *buf, int address, int count)
{
    if (!buf || !valid_range(address, count))
        return op_failed;
    std::lock_guard lock(link_mutex);
    return exchange([&](modbus_t *ctx) {
        const uint8_t slave = static_cast<uint8_t>(modbus_get_slave(ctx));
        uint8_t req[7 + 2 * 2];
        int len = 0;
        req[len++] = slave;
        req[len++] = count == 1 ? fc_write_single : fc_write_multiple;
        req[len++] = static_cast<uint8_t>(address >> 8);
        req[len++] = static_cast<uint8_t>(address & 0xFF);
        if (count == 1) {
            req[len++] = static_cast<uint8_t>(buf[0] >> 8);
            req[len++] = static_cast<uint8_t>(buf[0] & 0xFF);
        } else {
            req[len++] = 0;
            req[len++] = static_cast<uint8_t>(count);
            req[len++] = static_cast<uint8_t>(2 * count);
            for (int i = 0; i < count; ++i) {
                req[len++] = static_cast<uint8_t>(buf[i] >> 8);
                req[len++] = static_cast<uint8_t>(buf[i] & 0xFF);
            }
        }
        uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
        if (transact(ctx, req, len, rsp, 8) < 0)
            return -1;
        // address, function, 4 echoed bytes, CRC.
        if (!std::equal(req, req + 6, rsp)) {
            errno = EMBBADDATA;
            return -1;
        }
        return 0;
    });
}

}  // namespace

KETRAN_EXPORT int build_server(int address, const char *port, int baud, char parity, uint32_t response_s,
                               uint32_t response_us, uint32_t byte_s, uint32_t byte_us)
{
    std::lock_guard lock(link_mutex);
    close_locked();

    if (!port || !*port || address < 0 || address > 247)
        return open_bad_settings;
    normalise(response_s, response_us);
    normalise(byte_s, byte_us);
    if (response_s == 0 && response_us == 0)
        return open_bad_settings;
    const std::chrono::microseconds response_time =
        std::chrono::seconds(response_s) + std::chrono::microseconds(response_us);

    modbus_t *ctx = modbus_new_rtu(port, baud, parity, 8, 1);
    if (!ctx)
        return open_bad_settings;
    if (modbus_set_slave(ctx, address) < 0 || modbus_set_response_timeout(ctx, response_s, response_us) < 0 ||
        modbus_set_byte_timeout(ctx, byte_s, byte_us) < 0) {
        modbus_free(ctx);
        return open_bad_settings;
    }
    if (modbus_connect(ctx) < 0) {
        const int err = errno;
        modbus_free(ctx);
        switch (err) {
        case EACCES:
        case EPERM:
            return open_no_access;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return open_no_port;
        default:
            return open_failed;
        }
    }
    // Whatever a previous user of the port left unread must not be taken for
    // the answer to our first request.
    modbus_flush(ctx);
    link_ctx = ctx;
    quiet_time = response_time;
    // A late answer from the meter on this port may still come after a reopen
    // (the connect loop reopens); another port starts in step.
    if (link_port != port) {
        link_port = port;
        out_of_step = false;
        markers_sent = markers_seen = 0;
        marker_answered = false;
        silent_markers = 0;
        markers_unanswered = false;
    }
    return open_ok;
}

// Hands every request and answer of every operation to `hook` from now on
// (see trace_fn above); null turns the trace off. Beyond the sixteen
// operations of the fixed interface: a caller that knows only those never
// calls it.
KETRAN_EXPORT void set_trace(trace_fn hook)
{
    trace_hook.store(hook, std::memory_order_relaxed);
}

KETRAN_EXPORT int close_connection(void)
{
    std::lock_guard lock(link_mutex);
    close_locked();
    return 0;
}

KETRAN_EXPORT int read_discrete_output_type(uint16_t *buf, int address)
{
    return read_holding(buf, address, 1);
}
KETRAN_EXPORT int read_discrete_output_type32(uint16_t *buf, int address)
{
    return read_holding(buf, address, 2);
}
KETRAN_EXPORT int read_reg_entry(uint16_t *buf, int address)
{
    return read_holding(buf, address, 2);
}

KETRAN_EXPORT int read_discrete_input(uint16_t *buf, int address)
{
    return read_input(buf, address, 1);
}
KETRAN_EXPORT int read_discrete_input32(uint16_t *buf, int address)
{
    return read_input(buf, address, 2);
}
KETRAN_EXPORT int read_reg_entry_input(uint16_t *buf, int address)
{
    return read_input(buf, address, 2);
}

KETRAN_EXPORT int write_discrete_output_type(const uint16_t *buf, int address)
{
    return write_holding(buf, address, 1);
}
KETRAN_EXPORT int write_discrete_output_type32(const uint16_t *buf, int address)
{
    return write_holding(buf, address, 2);
}
KETRAN_EXPORT int write_reg_entry(const uint16_t *buf, int address)
{
    return write_holding(buf, address, 2);
}

// Archive records travel in a frame of the meter's own, function code 65
// (see docs/device-protocol.md, "Archive record"):
//   request:  address, 65, archive number (2 bytes, high first), count (0, 1),
//             key (mode 1: 6 bytes second, minute, hour, day, month, year;
//             mode 0: entry number, 2 bytes high first), CRC lo, CRC hi
//   answer:   address, 65, record (65 bytes; 49 for archive 3), CRC lo, CRC hi
//   refusal:  address, 0xC1, exception code, CRC lo, CRC hi
// libmodbus frames only the standard answers, so the request goes out through
// modbus_send_raw_request (which appends the CRC) and the answer is read from
// the descriptor here, with the link's response timeout for the first byte and
// its byte timeout between bytes. The answer without its CRC goes to
// `response` (67 bytes, 51 for archive 3) and the number of bytes is returned;
// every failure, a vanished port included, is -1: callers of this operation
// know no other failure value.
namespace {

constexpr uint8_t fc_archive = 0x41;
constexpr int archive_record_bytes = 65;
constexpr int free_archive_record_bytes = 49;
constexpr int free_interval_archive = 3;

}  // namespace

KETRAN_EXPORT int read_archive(const uint8_t *archive, const uint8_t *count, const uint8_t *key, int mode,
                               uint8_t *response, int device_address)
{
    if (!archive || !count || !key || !response || (mode != 0 && mode != 1) || device_address < 1 ||
        device_address > 247)
        return op_failed;
    const int archive_number = (archive[0] << 8) | archive[1];
    const int record_bytes = archive_number == free_interval_archive ? free_archive_record_bytes : archive_record_bytes;
    const int key_bytes = mode == 1 ? 6 : 2;

    uint8_t req[12];
    int len = 0;
    req[len++] = static_cast<uint8_t>(device_address);
    req[len++] = fc_archive;
    req[len++] = archive[0];
    req[len++] = archive[1];
    req[len++] = count[0];
    req[len++] = count[1];
    for (int i = 0; i < key_bytes; ++i)
        req[len++] = key[i];

    uint8_t answer[2 + archive_record_bytes + 2];
    const int answer_bytes = 2 + record_bytes + 2;

    std::lock_guard lock(link_mutex);
    const int rc = exchange([&](modbus_t *ctx) { return transact(ctx, req, len, answer, answer_bytes); });
    if (rc != op_ok)
        return op_failed;
    std::copy(answer, answer + 2 + record_bytes, response);
    return 2 + record_bytes;
}

// The clock operations give 0 or -1 only, a failed port included: their
// callers tell success from failure by those two values.
static int clock_result(int rc)
{
    return rc == op_ok ? op_ok : op_failed;
}

KETRAN_EXPORT int read_date(uint16_t *buf, int which)
{
    if (which < 0 || which > 2)
        return op_failed;
    return clock_result(read_holding(buf, clock_regs[which], 2));
}

KETRAN_EXPORT int write_date(const uint16_t *buf, int which)
{
    if (which < 0 || which > 2)
        return op_failed;
    return clock_result(write_holding(buf, clock_regs[which], 2));
}

KETRAN_EXPORT int read_time_mode(uint16_t *buf)
{
    return clock_result(read_holding(buf, time_mode_reg, 1));
}
KETRAN_EXPORT int write_time_mode(const uint16_t *buf)
{
    return clock_result(write_holding(buf, time_mode_reg, 1));
}
