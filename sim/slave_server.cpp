#include "slave_server.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "rtu_frame.h"

namespace ksim {

namespace {

using Clock = std::chrono::steady_clock;

std::string json_values(std::span<const std::uint16_t> values)
{
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            s += ',';
        s += std::to_string(values[i]);
    }
    return s + "]";
}

std::string json_request(std::uint8_t function, unsigned addr, unsigned count)
{
    return "{\"fc\":" + std::to_string(function) + ",\"addr\":" + std::to_string(addr) +
           ",\"count\":" + std::to_string(count);
}

// Appends `,"key":value` before the closing brace of a JSON object.
void json_add(std::string &obj, const std::string &key, const std::string &value)
{
    obj.insert(obj.size() - 1, ",\"" + key + "\":" + value);
}

}  // namespace

SlaveServer::SlaveServer(int master_fd, RegisterImage &image, DeviceModel &model, ServerOptions options)
    : fd_(master_fd), image_(image), model_(model), options_(std::move(options)),
      fault_rng_(options_.seed ^ 0x6B657472616E0001ull),
      archives_(options_.seed, options_.channels, options_.altered_records)
{
    {
        std::scoped_lock lock(image_.mutex);
        // The free-interval archive starts with a period of 10 minutes.
        image_.holding[archive::free_period] = 9;
    }
    if (options_.shared_log) {
        log_ = options_.shared_log;
    } else if (!options_.log_path.empty()) {
        log_ = std::fopen(options_.log_path.c_str(), "w");
        if (!log_)
            throw std::runtime_error("cannot open log file " + options_.log_path);
    }
}

SlaveServer::~SlaveServer()
{
    if (log_ && log_ != options_.shared_log)
        std::fclose(log_);
}

double SlaveServer::chance()
{
    return static_cast<double>(fault_rng_() >> 11) / 9007199254740992.0;  // 2^53
}

void SlaveServer::log_line(const std::string &line)
{
    if (!log_ || line.empty())
        return;
    std::string entry = line;
    if (options_.log_times) {
        // The machine's monotonic clock: the lines of several simulators compare.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        json_add(entry, "t_us", std::to_string(std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000));
    }
    if (options_.shared_log) {
        std::uint16_t own;
        {
            std::scoped_lock lock(image_.mutex);
            own = image_.holding[reg::address];
        }
        json_add(entry, "slave", std::to_string(own));
    }
    std::fputs(entry.c_str(), log_);
    std::fputc('\n', log_);
    std::fflush(log_);
}

void SlaveServer::run(const std::atomic<bool> &stop)
{
    SlaveServer *const self[] = {this};
    run_line(fd_, self, stop);
}

void SlaveServer::share_line(std::span<SlaveServer *const> slaves)
{
    for (SlaveServer *s : slaves)
        s->line_free_ = slaves.front()->line_free_;
}

void SlaveServer::run_line(int master_fd, std::span<SlaveServer *const> slaves, const std::atomic<bool> &stop,
                           std::mutex *line)
{
    auto hold = [line] { return line ? std::unique_lock(*line) : std::unique_lock<std::mutex>(); };
    {
        const auto lock = hold();
        share_line(slaves);
    }
    std::uint8_t chunk[512];
    while (!stop.load()) {
        int timeout_ms = 100;
        for (const SlaveServer *s : slaves) {
            if (!s->has_pending())
                continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(s->last_rx() + kSilenceGap - Clock::now());
            timeout_ms = std::min(timeout_ms, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        }
        pollfd p{master_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno != EINTR)
            throw std::runtime_error("poll on the pty master failed");
        const auto lock = hold();
        if (r > 0) {
            const ssize_t n = ::read(master_fd, chunk, sizeof chunk);
            if (n > 0) {
                for (SlaveServer *s : slaves)
                    s->receive(std::span(chunk, static_cast<std::size_t>(n)));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // EIO while no slave is open; we hold one, so this is rare. Back off.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        for (SlaveServer *s : slaves)
            if (s->has_pending() && Clock::now() - s->last_rx() >= kSilenceGap)
                s->on_silence();
    }
}

int SlaveServer::line_speed() const
{
    // On a pty master tcgetattr gives the slave side's settings: the speed
    // the client set on the port it opened.
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0)
        return 0;
    switch (::cfgetospeed(&tio)) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

void RtuFramer::add(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty()) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        last_rx_ = Clock::now();
    }
}

std::vector<std::uint8_t> RtuFramer::next()
{
    if (pending_.empty())
        return {};
    const std::size_t len = request_length(pending_);
    if (len == kNeedMore || len == kUnknownLength || pending_.size() < len)
        return {};
    if (!crc_ok(std::span(pending_).first(len)))
        return {};  // resync at the next silence
    std::vector<std::uint8_t> frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(len));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(len));
    return frame;
}

std::vector<std::uint8_t> RtuFramer::quiet(const char *&error)
{
    std::vector<std::uint8_t> frame;
    frame.swap(pending_);
    const std::size_t len = request_length(frame);
    const bool fits = len == kUnknownLength || len == frame.size();
    if (frame.size() >= 4 && fits && crc_ok(frame))
        return frame;
    error = frame.size() >= 4 ? "crc" : "short";
    return {};
}

void SlaveServer::receive(std::span<const std::uint8_t> bytes)
{
    framer_.add(bytes);
    // Serve every complete, valid frame at the head of the buffer.
    for (auto frame = framer_.next(); !frame.empty(); frame = framer_.next())
        on_frame(frame, framer_.last_rx());
}

void SlaveServer::line_quiet()
{
    if (framer_.pending())
        on_silence();
}

// The line went quiet with bytes that did not make a frame of known length:
// they are one frame of a function without fixed length, or garbage.
void SlaveServer::on_silence()
{
    const char *error = "";
    const std::vector<std::uint8_t> frame = framer_.quiet(error);
    if (!frame.empty())
        on_frame(frame, framer_.last_rx());
    else
        frame_error(error);
}

void SlaveServer::frame_error(const char *what)
{
    log_line(std::string("{\"error\":\"") + what + "\"}");
}

void SlaveServer::on_frame(std::span<const std::uint8_t> frame, Clock::time_point received)
{
    const Reply reply = serve(frame, received, options_.line_rate > 0 ? line_speed() : kAnyRate);
    if (reply.bytes.empty())
        return;
    wait_until(reply.due);
    send(reply.bytes);
}

SlaveServer::Reply SlaveServer::serve(std::span<const std::uint8_t> frame, Clock::time_point received,
                                      int speed)
{
    std::uint16_t own;
    {
        std::scoped_lock lock(image_.mutex);
        own = image_.holding[reg::address];
    }
    const std::uint8_t to = frame[0];
    if (to != own && to != 0)
        return {};  // another meter's request
    // At another speed than its own the meter receives only noise.
    if (options_.line_rate > 0 && speed != kAnyRate && speed != options_.line_rate)
        return {};

    const bool is_write = frame[1] == fc::write_single || frame[1] == fc::write_multiple;
    if (!silent_ && is_write && options_.silent_after_writes >= 0 && writes_taken_ >= options_.silent_after_writes)
        silent_ = true;
    if (silent_) {
        log_line("{\"fc\":" + std::to_string(frame[1]) + ",\"silent\":true}");
        request_unanswered(frame.size(), received);
        return {};
    }
    const bool faults = options_.fault_fc < 0 || options_.fault_fc == frame[1];
    if (faults && options_.drop > 0 && chance() < options_.drop) {
        log_line("{\"fc\":" + std::to_string(frame[1]) + ",\"dropped\":true}");
        request_unanswered(frame.size(), received);
        return {};
    }
    std::string log;
    std::vector<std::uint8_t> reply = answer(frame, log);
    if (is_write && log.find("\"exception\"") == std::string::npos)
        ++writes_taken_;
    if (to == 0) {
        json_add(log, "broadcast", "true");
        reply.clear();
    }
    if (reply.empty()) {
        log_line(log);
        request_unanswered(frame.size(), received);
        return {};
    }
    if (faults && options_.corrupt > 0 && chance() < options_.corrupt) {
        const std::size_t at = fault_rng_() % reply.size();
        reply[at] ^= static_cast<std::uint8_t>(1 + fault_rng_() % 255);
        json_add(log, "corrupted", "true");
    }
    log_line(log);

    const auto due = answer_due(frame.size(), reply.size(), received);
    return {std::move(reply), due};
}

// Line timing. Over the pty a request arrives whole and at once; on the line
// it takes its wire time. It is taken to have gone on the line when it arrived
// here, or when the line became free if that is later: 3.5 character times
// (of 10 bits) after the end of the last answer on it. Either moment is no
// earlier than a real line would have started it. The meter answers after 3.5
// character times of silence, and the answer is written in one piece when its
// last byte would have arrived:
//   start + (request bytes + 3.5 + answer bytes) x 10 / B.
// Exchanges back to back thus take (request + answer) x 10 / B plus 2 x 3.5
// character times each, the model the benchmarks divide their pass times by;
// what the client spends between an answer and its next request is spent in
// the silence after the answer, as on a line.
SlaveServer::Clock::time_point SlaveServer::answer_due(std::size_t request_bytes, std::size_t answer_bytes,
                                                       Clock::time_point received)
{
    const auto delay = std::chrono::milliseconds(options_.delay_ms);
    if (options_.line_baud <= 0)
        return received + delay;
    auto start = std::max(received, *line_free_);
    const auto due = start + delay + chars(static_cast<double>(request_bytes + answer_bytes) + 3.5);
    *line_free_ = due + chars(3.5);
    return due;
}

// A request that gets no answer still took the line for its wire time and
// the silence after it.
void SlaveServer::request_unanswered(std::size_t request_bytes, Clock::time_point received)
{
    if (options_.line_baud > 0)
        *line_free_ = std::max(*line_free_, received + chars(static_cast<double>(request_bytes) + 3.5));
}

SlaveServer::Clock::duration SlaveServer::chars(double n) const
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n * 10.0 / options_.line_baud));
}

// Sleeps on the monotonic clock to an absolute time most of the way, then
// waits out the rest: a wake-up from sleep comes late by the scheduler's
// latency, which at 115200 baud is a noticeable share of an exchange.
void SlaveServer::wait_until(Clock::time_point due)
{
    const auto wake = (due - std::chrono::microseconds(200)).time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(wake);
    const timespec ts{static_cast<time_t>(s.count()),
                      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wake - s).count())};
    if (wake > Clock::now().time_since_epoch())
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    while (Clock::now() < due) {
    }
}

void SlaveServer::send(const std::vector<std::uint8_t> &reply)
{
    std::size_t done = 0;
    const auto give_up = Clock::now() + std::chrono::milliseconds(200);
    while (done < reply.size()) {
        const ssize_t n = ::write(fd_, reply.data() + done, reply.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        // The pty is full of bytes nobody reads; wait a little, then drop the rest.
        if (Clock::now() >= give_up)
            return;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
}

std::vector<std::uint8_t> SlaveServer::answer(std::span<const std::uint8_t> f, std::string &log)
{
    if (options_.foreign)
        return foreign_answer(f, log);
    switch (f[1]) {
    case fc::read_holding:
    case fc::read_input:
        return read_registers(f, log);
    case fc::write_single:
        return write_single(f, log);
    case fc::write_multiple:
        return write_multiple(f, log);
    case fc::report_server_id:
        return report_server_id(f, log);
    case fc::archive:
        return archive(f, log);
    default:
        log = "{\"fc\":" + std::to_string(f[1]) + ",\"exception\":1}";
        return exception_reply(f[0], f[1], exc::illegal_function);
    }
}

std::vector<std::uint8_t> SlaveServer::read_registers(std::span<const std::uint8_t> f, std::string &log)
{
    const std::uint16_t addr = be16(f, 2);
    const std::uint16_t count = be16(f, 4);
    log = json_request(f[1], addr, count) + "}";
    std::uint8_t code = 0;
    if (count < 1 || count > 125)
        code = exc::illegal_value;
    else if (addr + count > RegisterImage::kCount)
        code = exc::illegal_address;
    if (code) {
        json_add(log, "exception", std::to_string(code));
        return exception_reply(f[0], f[1], code);
    }
    std::vector<std::uint16_t> values(count);
    {
        std::scoped_lock lock(image_.mutex);
        if (f[1] == fc::read_input)
            archives_.publish(image_, RegisterImage::get_i32(image_.holding, reg::clock));
        const auto &table = f[1] == fc::read_holding ? image_.holding : image_.input;
        for (std::size_t i = 0; i < count; ++i)
            values[i] = table[addr + i];
    }
    json_add(log, "values", json_values(values));
    std::vector<std::uint8_t> out{f[0], f[1], static_cast<std::uint8_t>(2 * count)};
    for (std::uint16_t v : values)
        put_be16(out, v);
    append_crc(out);
    return out;
}

std::vector<std::uint8_t> SlaveServer::write_single(std::span<const std::uint8_t> f, std::string &log)
{
    const std::uint16_t addr = be16(f, 2);
    const std::uint16_t value = be16(f, 4);
    log = json_request(f[1], addr, 1) + ",\"values\":[" + std::to_string(value) + "]}";
    std::uint8_t code;
    {
        std::scoped_lock lock(image_.mutex);
        code = model_.check_write(addr, std::span(&value, 1));
        if (!code) {
            model_.apply_write(addr, std::span(&value, 1));
            archive_commands(addr, std::span(&value, 1));
        }
    }
    if (code) {
        json_add(log, "exception", std::to_string(code));
        return exception_reply(f[0], f[1], code);
    }
    return {f.begin(), f.end()};  // the reply echoes the request
}

std::vector<std::uint8_t> SlaveServer::write_multiple(std::span<const std::uint8_t> f, std::string &log)
{
    const std::uint16_t addr = be16(f, 2);
    const std::uint16_t count = be16(f, 4);
    const std::uint8_t bytes = f[6];
    std::vector<std::uint16_t> values;
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
        values.push_back(be16(f, 7 + i));
    log = json_request(f[1], addr, count) + ",\"values\":" + json_values(values) + "}";
    std::uint8_t code = 0;
    if (count < 1 || count > 123 || bytes != 2 * count)
        code = exc::illegal_value;
    else if (addr + count > RegisterImage::kCount)
        code = exc::illegal_address;
    if (!code) {
        std::scoped_lock lock(image_.mutex);
        code = model_.check_write(addr, values);
        if (!code) {
            model_.apply_write(addr, values);
            archive_commands(addr, values);
        }
    }
    if (code) {
        json_add(log, "exception", std::to_string(code));
        return exception_reply(f[0], f[1], code);
    }
    std::vector<std::uint8_t> out{f[0], f[1]};
    put_be16(out, addr);
    put_be16(out, count);
    append_crc(out);
    return out;
}

std::vector<std::uint8_t> SlaveServer::report_server_id(std::span<const std::uint8_t> f, std::string &log)
{
    log = "{\"fc\":17}";
    // address, 17, byte count 19, 18 name bytes, run indicator 0xFF, CRC: 24 bytes.
    std::vector<std::uint8_t> out;
    out.reserve(24);
    out.push_back(f[0]);
    out.push_back(fc::report_server_id);
    out.push_back(19);
    for (std::uint8_t b : options_.name)
        out.push_back(b);
    out.push_back(0xFF);
    append_crc(out);
    return out;
}

// Archive request: address, 65, archive number, count 0 1, key, CRC.
// Answer: address, 65, the record (65 bytes, 49 for archive 3), CRC.
std::vector<std::uint8_t> SlaveServer::archive(std::span<const std::uint8_t> f, std::string &log)
{
    const unsigned number = f.size() >= 6 ? be16(f, 2) : 0xFFFF;
    log = "{\"fc\":65,\"archive\":" + std::to_string(number);
    std::uint8_t code = 0;
    std::vector<std::uint8_t> record;
    if (f.size() != 10 && f.size() != 14) {
        code = exc::illegal_value;
    } else if (be16(f, 4) != 1) {
        code = exc::illegal_value;  // one record per request
    } else {
        const auto key = f.subspan(6, f.size() - 8);
        if (key.size() == 2)
            log += ",\"entry\":" + std::to_string(be16(f, 6));
        else {
            log += ",\"key\":[";
            for (std::size_t i = 0; i < key.size(); ++i)
                log += (i ? "," : "") + std::to_string(key[i]);
            log += "]";
        }
        std::scoped_lock lock(image_.mutex);
        const std::int64_t now = RegisterImage::get_i32(image_.holding, reg::clock);
        const std::uint32_t period = archive::period_seconds(image_.holding[archive::free_period]);
        const bool by_date = number <= 3;
        if ((key.size() == 6) != by_date)
            code = exc::illegal_value;
        else
            record = archives_.record(static_cast<int>(number), key, now, period, code);
    }
    if (code) {
        log += ",\"exception\":" + std::to_string(code) + "}";
        return exception_reply(f[0], f[1], code);
    }
    log += "}";
    std::vector<std::uint8_t> out{f[0], f[1]};
    out.insert(out.end(), record.begin(), record.end());
    append_crc(out);
    return out;
}

std::vector<std::uint8_t> SlaveServer::foreign_answer(std::span<const std::uint8_t> f, std::string &log)
{
    if (f[1] == fc::report_server_id && !options_.name.empty())
        return report_server_id(f, log);
    if (f[1] != fc::read_holding && f[1] != fc::read_input) {
        log = "{\"fc\":" + std::to_string(f[1]) + ",\"exception\":1}";
        return exception_reply(f[0], f[1], exc::illegal_function);
    }
    const std::uint16_t addr = be16(f, 2);
    const std::uint16_t count = be16(f, 4);
    log = json_request(f[1], addr, count) + "}";
    if (count < 1 || count > 125) {
        json_add(log, "exception", "3");
        return exception_reply(f[0], f[1], exc::illegal_value);
    }
    const std::vector<std::uint16_t> values(count, 4660);
    json_add(log, "values", json_values(values));
    std::vector<std::uint8_t> out{f[0], f[1], static_cast<std::uint8_t>(2 * count)};
    for (std::uint16_t v : values)
        put_be16(out, v);
    append_crc(out);
    return out;
}

void SlaveServer::archive_commands(std::uint16_t addr, std::span<const std::uint16_t> values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto at = static_cast<std::uint16_t>(addr + i);
        if (at != archive::clear_archives && at != archive::clear_logs)
            continue;
        if (values[i] == 1) {
            if (at == archive::clear_archives)
                archives_.clear_archives(RegisterImage::get_i32(image_.holding, reg::clock));
            else
                archives_.clear_logs();
        }
        image_.holding[at] = 0;  // commands read back 0
    }
}

}  // namespace ksim
