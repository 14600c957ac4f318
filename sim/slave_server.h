// The Modbus RTU slave: frames requests from the pty master, answers them
// from the register image, and applies the line timing and fault options.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "archive_store.h"
#include "device_model.h"
#include "register_image.h"

namespace ksim {

struct ServerOptions {
    std::vector<std::uint8_t> name;  // 18 bytes, Windows-1251
    std::string log_path;            // empty: no request log
    bool log_times = false;          // each log line with "t_us": CLOCK_MONOTONIC microseconds
    double line_baud = 0;            // 0: answer at once
    double drop = 0;                 // probability of ignoring a request
    double corrupt = 0;              // probability of flipping one byte of a reply
    int fault_fc = -1;               // drop and corrupt hit only this function code (-1: every one)
    int delay_ms = 0;                // extra delay before every reply
    // The meter falls silent for good after this many register writes it
    // took (functions 6 and 16): from the next write on it hears nothing,
    // reads included, as a meter whose line is cut in the middle of a series
    // of writes. -1: never.
    long silent_after_writes = -1;
    std::uint64_t seed = 1;
    int channels = 4;  // channels whose archive records carry volumes
    // Interval records (archive 0-3, record time) whose channel-1 forward
    // volume is 1 m3 more than the seed makes it: a meter whose record changed.
    std::vector<std::pair<int, std::int64_t>> altered_records;
    // Rate of this meter on a shared line: a request is served only while the
    // line's speed (the termios speed the client set on the pty) equals it;
    // at another speed the meter hears no frame. 0: any speed.
    int line_rate = 0;
    // A third-party Modbus slave instead of the meter: it answers reads of any
    // register (every value 4660) and nothing else; the identification
    // (function 17) only when `name` is not empty, with that name.
    bool foreign = false;
    // The log is shared by the meters of one line: opened by the caller, and
    // every line then names the slave address it came to.
    std::FILE *shared_log = nullptr;
};

// Splits the bytes heard on a line into request frames as a meter on it does:
// a frame ends where its function code says, or where the line goes quiet.
class RtuFramer {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes just heard.
    void add(std::span<const std::uint8_t> bytes);
    // The complete frame with a valid CRC at the head of the pending bytes,
    // taken off them; empty while there is none.
    std::vector<std::uint8_t> next();
    // The line stayed quiet with bytes pending: they are one frame of a
    // function without fixed length, or garbage. Gives the frame, or nothing
    // with `error` set to "crc" or "short".
    std::vector<std::uint8_t> quiet(const char *&error);
    void clear() { pending_.clear(); }
    bool pending() const { return !pending_.empty(); }
    Clock::time_point last_rx() const { return last_rx_; }

private:
    std::vector<std::uint8_t> pending_;
    Clock::time_point last_rx_{};
};

class SlaveServer {
public:
    using Clock = std::chrono::steady_clock;
    // The line rate that every meter hears: a gateway reaches each meter at
    // the rate the meter is set to.
    static constexpr int kAnyRate = -1;
    // Nothing received for this long ends a frame whose length the function
    // code does not give, and drops bytes that do not form a valid frame.
    static constexpr std::chrono::milliseconds kSilenceGap{5};

    SlaveServer(int master_fd, RegisterImage &image, DeviceModel &model, ServerOptions options);
    ~SlaveServer();
    SlaveServer(const SlaveServer &) = delete;
    SlaveServer &operator=(const SlaveServer &) = delete;

    // Serves until `stop` becomes true.
    void run(const std::atomic<bool> &stop);
    // Several slaves on one line (one pty master): every byte read goes to each
    // of them, each frames and answers on its own. Serves until `stop`.
    // `line`, when given, is held while the slaves handle what was read: the
    // lock other ways onto the same line (network listeners) take too.
    bool foreign() const { return options_.foreign; }
    static void run_line(int master_fd, std::span<SlaveServer *const> slaves, const std::atomic<bool> &stop,
                         std::mutex *line = nullptr);
    // The slaves are on one line: an answer of one keeps it busy for all.
    static void share_line(std::span<SlaveServer *const> slaves);

    // One complete request frame (CRC included) that arrived at `received`
    // on a line set to `line_speed` bit/s (kAnyRate: the rate rule is off):
    // everything a request does to the meter, its log line included. Gives
    // the answer (empty: none goes back) and when it leaves, which is when
    // its last byte would arrive on the line. The caller sends it.
    struct Reply {
        std::vector<std::uint8_t> bytes;
        Clock::time_point due{};
    };
    Reply serve(std::span<const std::uint8_t> frame, Clock::time_point received, int line_speed);
    // Bytes that formed no frame ("crc" or "short"), for the request log.
    void frame_error(const char *what);
    // Waits on the monotonic clock until `due`, closely.
    static void wait_until(Clock::time_point due);

    // The two steps of run() on the bytes of the line, for a caller that
    // feeds them itself: `receive` adds bytes just read and serves every
    // complete, valid frame at the head of the pending ones; `line_quiet` is
    // the line staying silent for kSilenceGap with bytes still pending.
    void receive(std::span<const std::uint8_t> bytes);
    void line_quiet();

    // Answer to one complete request with a valid CRC, addressed to this meter
    // or broadcast. Empty when nothing is sent back. `log` gets the request's
    // JSON log line.
    std::vector<std::uint8_t> answer(std::span<const std::uint8_t> frame, std::string &log);

private:
    void on_frame(std::span<const std::uint8_t> frame, std::chrono::steady_clock::time_point received);
    void on_silence();
    void send(const std::vector<std::uint8_t> &reply);
    // When the answer to a request of `request_bytes` that arrived at
    // `received` goes out, `answer_bytes` long; the line is busy until 3.5
    // character times after it.
    Clock::time_point answer_due(std::size_t request_bytes, std::size_t answer_bytes, Clock::time_point received);
    void request_unanswered(std::size_t request_bytes, Clock::time_point received);
    Clock::duration chars(double n) const;  // wire time of n characters
    void log_line(const std::string &line);
    double chance();  // uniform [0, 1)

    std::vector<std::uint8_t> read_registers(std::span<const std::uint8_t> f, std::string &log);
    std::vector<std::uint8_t> write_single(std::span<const std::uint8_t> f, std::string &log);
    std::vector<std::uint8_t> write_multiple(std::span<const std::uint8_t> f, std::string &log);
    std::vector<std::uint8_t> report_server_id(std::span<const std::uint8_t> f, std::string &log);
    std::vector<std::uint8_t> archive(std::span<const std::uint8_t> f, std::string &log);
    std::vector<std::uint8_t> foreign_answer(std::span<const std::uint8_t> f, std::string &log);
    // The speed the line is set to now, in bit/s (0 when unknown).
    int line_speed() const;
    bool has_pending() const { return framer_.pending(); }
    std::chrono::steady_clock::time_point last_rx() const { return framer_.last_rx(); }
    // Clearing commands among written registers; image mutex held.
    void archive_commands(std::uint16_t addr, std::span<const std::uint16_t> values);

    int fd_;
    RegisterImage &image_;
    DeviceModel &model_;
    ServerOptions options_;
    long writes_taken_ = 0;
    bool silent_ = false;
    std::FILE *log_ = nullptr;
    std::mt19937_64 fault_rng_;
    RtuFramer framer_;
    // When the line is free for the next request (its time points are set only
    // with line_baud): shared by the meters of one line.
    std::shared_ptr<Clock::time_point> line_free_ = std::make_shared<Clock::time_point>();
    ArchiveStore archives_;
};

}  // namespace ksim
