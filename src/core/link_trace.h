// The traffic trace: every request and answer on the line, as the device link
// library (set_trace) and the identification exchange hand them over.
//
// The library calls `link_trace::hook` from whichever thread runs the
// operation, with its own mutex held; the hook copies the bytes into a
// mutex-guarded queue and touches nothing of Qt. The traffic window drains the
// queue on the GUI thread into a `TraceRing` of the last frames.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace link_trace {

enum Direction : uint8_t { request = 0, answer = 1 };
// Outcome of an answer, as main.so reports it; a request is always `ok`.
enum Outcome : uint8_t { ok = 0, timeout = 1, crc_error = 2, exception = 3, bad_answer = 4, port_failed = 5 };

// The C signature of main.so's set_trace hook.
using HookFn = void (*)(int direction, const uint8_t *bytes, int length, int outcome, uint32_t answer_us);

struct Frame {
    int64_t time_ms = 0;  // wall clock, milliseconds since the epoch
    Direction direction = request;
    Outcome outcome = ok;
    uint32_t answer_us = 0;  // answers: request sent -> answer's last byte
    std::vector<uint8_t> bytes;
};

// The hook handed to main.so; records into the shared queue.
extern "C" void hook(int direction, const uint8_t *bytes, int length, int outcome, uint32_t answer_us);

// Whether frames are being collected (the traffic window is open). While
// off, `record` does nothing and main.so has no hook.
bool enabled();
// Turns collecting on or off and sets or clears main.so's hook on the
// current device link. False when turning on and the library has no trace.
bool set_enabled(bool on);

// Records one frame of an exchange made outside main.so (identification).
void record(Direction direction, const uint8_t *bytes, int length, Outcome outcome, uint32_t answer_us);

// Takes every frame queued since the last call, oldest first. The queue keeps
// at most `queue_limit` frames; older ones are dropped and counted.
std::vector<Frame> take();
constexpr std::size_t queue_limit = 100000;
// Frames dropped from the queue because nobody took them in time.
uint64_t dropped();

// One frame in words: function, register reference as the program names it
// (400001 + address for holding, 300001 + address for input registers), count,
// values as integers and, for two registers, as a 32-bit integer and a float
// (high word first). `request` is the request an answer belongs to, or null.
QString decode(const Frame &frame, const Frame *request);
// "ок", "таймаут", "ошибка CRC", "исключение N", "неверный ответ", "порт недоступен".
QString outcome_text(const Frame &frame);
QString hex(const std::vector<uint8_t> &bytes);

struct Counters {
    uint64_t requests = 0;
    uint64_t timeouts = 0;
    uint64_t crc_errors = 0;
    uint64_t exceptions = 0;
    uint64_t bad_answers = 0;
    uint64_t answers_timed = 0;  // answers that came (all but timeouts and a failed port)
    uint64_t answer_us_sum = 0;
    uint32_t answer_us_max = 0;
    double mean_answer_ms() const { return answers_timed ? answer_us_sum / 1000.0 / answers_timed : 0.0; }
    double worst_answer_ms() const { return answer_us_max / 1000.0; }
};

struct Entry {
    uint64_t seq = 0;  // running number since the ring was made or cleared
    Frame frame;
    // An answer's request: its function code (-1 none) and address, all the
    // decoder needs of it. The words are made only when a row is shown.
    int16_t request_fc = -1;
    uint16_t request_address = 0;
    bool error() const { return frame.outcome != ok; }
    QString decoded() const;
};

// The last `capacity` frames, decoded as they arrive (an answer with the
// request before it); older frames drop out. The counters cover every frame
// appended since the last clear, dropped ones included.
class TraceRing {
public:
    explicit TraceRing(std::size_t capacity = 100000);
    // Appends one frame; returns how many old frames dropped out (0 or 1).
    std::size_t append(Frame frame);
    void clear();
    // Drops the `n` oldest frames (the counters keep them).
    void drop_front(std::size_t n);
    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }
    const Entry &at(std::size_t i) const { return entries_[i]; }
    const Counters &counters() const { return counters_; }

private:
    std::size_t capacity_;
    std::deque<Entry> entries_;
    Counters counters_;
    uint64_t next_seq_ = 0;
    int16_t last_fc_ = -1;  // the last request's function code and address
    uint16_t last_address_ = 0;
};

}  // namespace link_trace
