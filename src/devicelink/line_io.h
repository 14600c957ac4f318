// What the parts of the device link library share: result codes, the trace
// hook, and reading the serial descriptor with deadlines. Everything here is
// called with the link's mutex held (device_link.cpp).
#pragma once

#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ketran_link {

using Clock = std::chrono::steady_clock;

// Return codes of the register operations.
constexpr int op_ok = 0;
constexpr int op_failed = -1;       // timeout, bad or refused answer, no link
constexpr int op_port_failed = -5;  // the port itself failed: adapter pulled, pty gone

// The trace hook (set_trace): every request and every answer of every
// operation, in line order, called with the link's mutex held. Null: tracing
// off, one relaxed load per exchange.
//   direction 0 request, 1 answer; bytes as on the line (CRC included);
//   outcome of an answer 0 ok, 1 timeout (nothing came), 2 CRC error,
//   3 exception answer, 4 wrong length or bad answer, 5 port failed;
//   answer_us: from the request leaving to the answer's last byte.
using trace_fn = void (*)(int direction, const uint8_t *bytes, int length, int outcome, uint32_t answer_us);
extern std::atomic<trace_fn> trace_hook;

enum Outcome { out_ok = 0, out_timeout = 1, out_crc = 2, out_exception = 3, out_bad = 4, out_port = 5 };

uint16_t crc16_modbus(const uint8_t *p, int n);

// Hands request `req` (`len` bytes without CRC) to `trace` as it goes on the line.
void trace_request(trace_fn trace, const uint8_t *req, int len);

// Whether an errno left by libmodbus or by the descriptor says that the port
// itself is gone rather than that the meter answered badly or not at all.
bool port_gone(int err);

// A response or byte timeout of `ctx` (modbus_get_response_timeout or
// modbus_get_byte_timeout); zero when unset.
std::chrono::microseconds timeout_of(int (*get)(modbus_t *, uint32_t *, uint32_t *), modbus_t *ctx);

// Reads into `out` until it holds at least `n` bytes, `have` being there
// already: each read takes whatever has come, up to `room` bytes in all, so a
// frame that arrives whole is read in one go. The first new byte must come by
// `first_deadline`, each later one within `gap` of the one before. The bytes
// held (n or more) when they came, -1 with errno set otherwise; `total` grows
// by the bytes read.
int read_at_least(int fd, uint8_t *out, int have, int n, int room, Clock::time_point first_deadline,
                  std::chrono::microseconds gap, int &total);

// True when bytes are already waiting on `fd`.
bool bytes_waiting(int fd);

enum class Drain { quiet, noisy, port_gone };

// Reads and discards whatever arrives until the line has been quiet for
// `quiet`, for at most `limit` in all.
Drain drain_line(int fd, std::chrono::microseconds quiet, std::chrono::microseconds limit);

}  // namespace ketran_link
