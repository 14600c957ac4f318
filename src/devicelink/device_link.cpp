// The device link library (c_files/main.so): every Modbus RTU exchange of the
// program with the meter, behind a plain C ABI, on top of libmodbus.
//
// One link to one device is open at a time. A single mutex serialises every
// operation, opening and closing included: the GUI thread and the page readers
// call in at once, and their frames must never interleave on the line.
//
// A serial port is the link's alone while it is open: an exclusive flock() on
// the open port (what another ketran-monitor or ketran-cli checks, root
// included) and TIOCEXCL (which refuses any further open of the tty to every
// program but root's). A second program on the same line would break the
// pairing of requests and answers of both. The lock is held from the open to
// the close; a reopen of the same port (the connect loop, a new rate of the
// scan) keeps it throughout, so no other program can slip in between.

#include "line_io.h"
#include "line_step.h"
#include "link_state.h"
#include "port_lock.h"
#include "transport.h"

#include <modbus/modbus.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#define KETRAN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ketran_link;

namespace ketran_link {

std::mutex link_mutex;
modbus_t *link_ctx = nullptr;
LineStep line_step;

}  // namespace ketran_link

namespace {

PortLock port_lock;  // guarded by link_mutex: see port_lock.h

// Clock registers (holding): two each, high word first, Unix time.
constexpr int clock_regs[3] = {32768, 32770, 32772};  // clock, winter switch, summer switch
constexpr int time_mode_reg = 64;                     // daylight-saving mode code 0-2


constexpr int fc_write_single = 0x06;
constexpr int fc_write_multiple = 0x10;

// Closes the link. The exclusive mode is cleared first: it belongs to the
// tty, not to the descriptor, and would outlive the close while anyone else
// (the simulated meter's slave side) keeps the tty open, refusing every later
// open by anyone but root. `keep_lock`: the same port opens again at once,
// under the same lock.
void close_locked(bool keep_lock = false)
{
    if (link_ctx) {
        const int fd = modbus_get_socket(link_ctx);
        if (fd >= 0 && fd == port_lock.fd())
            modbus_set_socket(link_ctx, -1);  // the lock's own: it closes with the lock
        else if (fd >= 0 && ::isatty(fd))
            ::ioctl(fd, TIOCNXCL);
        modbus_close(link_ctx);
        modbus_free(link_ctx);
        link_ctx = nullptr;
    }
    link_transport = Transport::serial;
    if (!keep_lock)
        port_lock.release();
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

// The gateway's answer to `req` in RTU shape into `rsp`, judged as
// receive_answer judges one from the line; the transaction id has paired it.
int receive_gateway_answer(int fd, const uint8_t *req, uint8_t *rsp, int answer_len, Clock::time_point first,
                           std::chrono::microseconds gap, int &got)
{
    const int have = receive_mbap(fd, rsp, MODBUS_RTU_MAX_ADU_LENGTH, first, gap, got);
    if (have < 0)
        return -1;
    const bool exception = rsp[1] == (req[1] | 0x80);
    if (rsp[0] != req[0] || have != (exception ? 5 : answer_len)) {
        errno = EMBBADDATA;
        return -1;
    }
    if (exception) {
        errno = rsp[2] < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + rsp[2] : EMBBADEXC;
        return -1;
    }
    if (rsp[1] != req[1]) {
        errno = EMBBADDATA;
        return -1;
    }
    return 0;
}

// Reads the answer to `req` into `rsp`: `answer_len` bytes (CRC included) for
// an answer, 5 for an exception answer (function | 0x80). 0 for a good answer
// from our address with our function; -1 with errno set otherwise (ETIMEDOUT,
// EMBBADCRC, an exception code, EMBBADDATA, or the port's own error). A reply
// with a damaged byte count or function is still read to its expected length,
// so it fails its CRC instead of being taken for a silent meter. An answer
// that arrives whole is read with one wake-up and one read; bytes beyond it
// (read with it, or already waiting) make it no answer.
int receive_answer(modbus_t *ctx, const uint8_t *req, uint8_t *rsp, int answer_len, int &got)
{
    const int fd = modbus_get_socket(ctx);
    const auto first = timeout_of(modbus_get_response_timeout, ctx);
    auto gap = timeout_of(modbus_get_byte_timeout, ctx);
    if (gap.count() == 0)
        gap = first;
    if (link_transport == Transport::modbus_tcp)
        return receive_gateway_answer(fd, req, rsp, answer_len, Clock::now() + first, gap, got);
    int have = read_at_least(fd, rsp, 0, 2, answer_len, Clock::now() + first, gap, got);
    if (have < 0)
        return -1;
    const bool exception = rsp[1] == (req[1] | 0x80);
    const int total = exception ? 5 : answer_len;
    if (have < total && (have = read_at_least(fd, rsp, have, total, total, Clock::now() + gap, gap, got)) < 0)
        return -1;
    const uint16_t crc = crc16_modbus(rsp, total - 2);
    if (rsp[total - 2] != (crc & 0xFF) || rsp[total - 1] != (crc >> 8)) {
        errno = EMBBADCRC;
        return -1;
    }
    if (rsp[0] != req[0] || have > total) {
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
// when one is set. `req` is the frame without its CRC (libmodbus appends it);
// `got` counts the answer's bytes that came.
int transact(modbus_t *ctx, const uint8_t *req, int len, uint8_t *rsp, int answer_len, int &got)
{
    const trace_fn trace = trace_hook.load(std::memory_order_relaxed);
    if (trace)
        trace_request(trace, req, len);
    const auto sent = trace ? Clock::now() : Clock::time_point{};
    int rc = send_request(ctx, req, len) < 0 ? -1 : receive_answer(ctx, req, rsp, answer_len, got);
    if (trace) {
        const int err = errno;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
        trace(1, rsp, got, rc == 0 ? out_ok : outcome_of(err, got), static_cast<uint32_t>(us));
        errno = err;
    }
    return rc;
}

// Runs one exchange of request `req` (`len` bytes without CRC) on the open
// link: `answer_len` bytes of answer into `rsp`, which `fits` checks beyond
// address, function and CRC (0, or -1 with errno set). The request goes out
// only when no answer to a different one may still come (line_step.h); an
// exchange that ends without a well-formed answer (a refusal is one) leaves
// the line out of step. A dead port gives op_port_failed at once.
template <class Fits> int exchange(const uint8_t *req, int len, uint8_t *rsp, int answer_len, Fits &&fits)
{
    if (!link_ctx)
        return op_failed;
    // Over Modbus TCP the transaction id pairs every answer with its request.
    const bool paired = link_transport == Transport::modbus_tcp;
    if (!paired)
        if (const int rc = line_step.before_request(link_ctx, req, len); rc != op_ok)
            return rc;
    errno = 0;
    int got = 0;
    if (transact(link_ctx, req, len, rsp, answer_len, got) == 0 && fits(rsp) == 0)
        return op_ok;
    const int err = errno;
    if (port_gone(err))
        return op_port_failed;
    if (exception_answer(err) || paired)
        return op_failed;
    return line_step.request_failed(link_ctx, req, len, got);
}

// Function 03 or 04: `count` registers from `address` into `buf`.
int read_registers(uint8_t function, uint16_t *buf, int address, int count)
{
    if (!buf || !valid_range(address, count))
        return op_failed;
    std::lock_guard lock(link_mutex);
    if (!link_ctx)
        return op_failed;
    const uint8_t req[6] = {static_cast<uint8_t>(modbus_get_slave(link_ctx)), function,
                            static_cast<uint8_t>(address >> 8),              static_cast<uint8_t>(address & 0xFF),
                            0,                                               static_cast<uint8_t>(count)};
    uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH];
    const int rc = exchange(req, 6, rsp, 5 + 2 * count, [&](const uint8_t *answer) {
        if (answer[2] != 2 * count) {
            errno = EMBBADDATA;
            return -1;
        }
        return 0;
    });
    if (rc == op_ok)
        for (int i = 0; i < count; ++i)
            buf[i] = static_cast<uint16_t>((rsp[3 + 2 * i] << 8) | rsp[4 + 2 * i]);
    return rc;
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
// first. A write's answer must echo the request: function 06 its address and
// value, function 16 its address and count.
int write_holding(const uint16_t *buf, int address, int count)
{
    if (!buf || !valid_range(address, count))
        return op_failed;
    std::lock_guard lock(link_mutex);
    if (!link_ctx)
        return op_failed;
    uint8_t req[7 + 2 * 2];
    int len = 0;
    req[len++] = static_cast<uint8_t>(modbus_get_slave(link_ctx));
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
    // address, function, 4 echoed bytes, CRC.
    return exchange(req, len, rsp, 8, [&](const uint8_t *answer) {
        if (!std::equal(req, req + 6, answer)) {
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
    close_locked(port && port_lock.holds(port));

    if (!port || !*port || address < 0 || address > 247) {
        port_lock.release();
        return open_bad_settings;
    }
    normalise(response_s, response_us);
    normalise(byte_s, byte_us);
    if (response_s == 0 && response_us == 0) {
        port_lock.release();
        return open_bad_settings;
    }
    const std::chrono::microseconds response_time =
        std::chrono::seconds(response_s) + std::chrono::microseconds(response_us);
    Endpoint endpoint;
    const PortName name = parse_port_name(port, endpoint);
    if (name == PortName::bad) {
        port_lock.release();
        return open_bad_settings;
    }

    modbus_t *ctx = modbus_new_rtu(port, baud, parity, 8, 1);
    if (!ctx) {
        port_lock.release();
        return open_bad_settings;
    }
    if (modbus_set_slave(ctx, address) < 0 || modbus_set_response_timeout(ctx, response_s, response_us) < 0 ||
        modbus_set_byte_timeout(ctx, byte_s, byte_us) < 0) {
        modbus_free(ctx);
        port_lock.release();
        return open_bad_settings;
    }
    if (name == PortName::url) {
        // A network port: no lock (the device server or the gateway serves
        // its own line), and the connect waits no longer than an answer.
        port_lock.release();
        const int fd = connect_endpoint(endpoint, response_time);
        if (fd < 0) {
            modbus_free(ctx);
            return open_host_unreachable;
        }
        modbus_set_socket(ctx, fd);
        link_transport = endpoint.kind;
        link_ctx = ctx;
        line_step.opened(port, response_time);
        return open_ok;
    }
    link_transport = Transport::serial;
    if (!port_lock.held()) {
        if (const int rc = port_lock.take(port); rc != open_ok) {
            modbus_free(ctx);
            return rc;
        }
    }
    if (port_lock.held()) {
        // The link talks through the locked descriptor: the tty is opened
        // once, and stays open across a reopen of the same port.
        if (set_line(port_lock.fd(), baud, parity) != 0) {
            modbus_free(ctx);
            port_lock.release();
            return open_bad_settings;
        }
        modbus_set_socket(ctx, port_lock.fd());
        ::ioctl(port_lock.fd(), TIOCEXCL);
    } else if (modbus_connect(ctx) < 0) {
        const int err = errno;
        modbus_free(ctx);
        port_lock.release();
        return open_error(err);
    }
    // Whatever a previous user of the port left unread must not be taken for
    // the answer to our first request.
    flush_input(ctx);
    link_ctx = ctx;
    // A late answer from a device on this port may still come after a reopen
    // (the connect loop reopens, a scan reopens for every address).
    line_step.opened(port, response_time);
    return open_ok;
}

// Hands every request and answer of every operation to `hook` from now on
// (see trace_fn in line_io.h); null turns the trace off. Beyond the sixteen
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

// Whether the last read_archive was refused by a Modbus TCP gateway as an
// unknown function (exception 01): the gateway does not pass function 65
// on to its line. Guarded by link_mutex.
bool archive_refused = false;

}  // namespace

// 1 when the last read_archive failed because the Modbus TCP gateway of the
// link refused function 65 (the meter never saw the request), 0 otherwise.
// Beyond the sixteen operations of the fixed interface, like set_trace.
KETRAN_EXPORT int archive_function_refused(void)
{
    std::lock_guard lock(link_mutex);
    return archive_refused ? 1 : 0;
}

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

    uint8_t answer[MODBUS_RTU_MAX_ADU_LENGTH];
    const int answer_bytes = 2 + record_bytes + 2;

    std::lock_guard lock(link_mutex);
    const int rc = exchange(req, len, answer, answer_bytes, [](const uint8_t *) { return 0; });
    const int err = errno;
    archive_refused = rc != op_ok && link_transport == Transport::modbus_tcp &&
                      err == MODBUS_ENOBASE + MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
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
