/*
 * Collects the frames of the line in a bounded queue, keeps the latest of them in a ring with
 * counters, and puts them into words. hook() and record() both end in push(), which may run on any
 * thread; take() empties the queue for the reader. The reader appends the frames to a TraceRing in
 * the order taken, since an answer is paired with the request appended before it. The ring has no
 * lock of its own, unlike the queue.
 */
#include "link_trace.h"

#include "device_link.h"

#include <QStringList>

#include <atomic>
#include <bit>
#include <mutex>

namespace link_trace {

namespace {

// Relaxed access is enough: the flag publishes no other data, and the queue has its own mutex.
std::atomic<bool> collecting{false};
std::mutex queue_mutex;
std::deque<Frame> queue;     // guarded by queue_mutex
uint64_t queue_dropped = 0;  // guarded by queue_mutex

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Common end of hook() and record(). The frame, with its copy of the bytes, is built before the
// lock is taken, so the queue is held only for the insertion.
void push(int direction, const uint8_t *bytes, int length, int outcome, uint32_t answer_us)
{
    Frame f;
    f.time_ms = now_ms();
    f.direction = direction == answer ? answer : request;
    // Values from the C interface are checked before they become enums: an outcome outside 0 to 5,
    // say 7, is kept as bad_answer, and a direction other than answer counts as a request.
    f.outcome = outcome >= ok && outcome <= port_failed ? static_cast<Outcome>(outcome) : bad_answer;
    f.answer_us = answer_us;
    if (bytes && length > 0)
        f.bytes.assign(bytes, bytes + length);
    std::lock_guard lock(queue_mutex);
    if (queue.size() >= queue_limit) {
        queue.pop_front();
        ++queue_dropped;
    }
    queue.push_back(std::move(f));
}

// A register word, high byte first: 0x01 0x02 gives 258. The caller makes sure that at + 1 is
// inside the vector.
uint16_t word(const std::vector<uint8_t> &b, std::size_t at)
{
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// Only function 4 counts from 300001; address 5 is 400006 for the other functions.
QString ref_text(uint8_t function, uint16_t address)
{
    const int base = function == 0x04 ? 300001 : 400001;
    return QString::number(base + address);
}

// Values as unsigned integers; two of them also as one 32-bit integer and a
// float, high word first.
QString values_text(const std::vector<uint16_t> &words)
{
    QStringList parts;
    for (uint16_t w : words)
        parts << QString::number(w);
    QString text = parts.join(QLatin1Char(' '));
    if (words.size() == 2) {
        // Words 0x3F80 and 0x0000 make 0x3F800000: 1065353216 as an integer, 1 as a float.
        const uint32_t u = (uint32_t(words[0]) << 16) | words[1];
        text += QStringLiteral(" (32 бит %1; float %2)")
                    .arg(u)
                    .arg(static_cast<double>(std::bit_cast<float>(u)), 0, 'g', 7);
    }
    return text;
}

// Takes at most `count` words and stops where the bytes end, so a count larger than the frame is
// harmless. From 3 in a 9-byte frame a count of 4 gives three words.
std::vector<uint16_t> words_at(const std::vector<uint8_t> &b, std::size_t from, int count)
{
    std::vector<uint16_t> w;
    for (int i = 0; i < count && from + 2 * i + 1 < b.size(); ++i)
        w.push_back(word(b, from + 2 * i));
    return w;
}

QString fc_text(uint8_t fc)
{
    // Decimal, padded to two digits: 0x03 shows as 03, 0x10 as 16.
    return QStringLiteral("%1").arg(fc, 2, 10, QLatin1Char('0'));
}

// Reads b[1] unchecked; decode() lets no frame under two bytes through. A frame too short for its
// function's fields falls out of the switch and shows the function number alone.
QString decode_request(const std::vector<uint8_t> &b)
{
    const uint8_t fc = b[1];
    switch (fc) {
    case 0x03:
    case 0x04:
        if (b.size() >= 8)
            return QStringLiteral("%1 чтение %2, %3 рег.").arg(fc_text(fc), ref_text(fc, word(b, 2))).arg(word(b, 4));
        break;
    case 0x06:
        if (b.size() >= 8)
            return QStringLiteral("06 запись %1 = %2").arg(ref_text(fc, word(b, 2)), values_text({word(b, 4)}));
        break;
    case 0x10:
        // The values start at byte 7, after address, function, start, register count and byte
        // count.
        if (b.size() >= 9) {
            const int n = word(b, 4);
            return QStringLiteral("16 запись %1, %2 рег. = %3")
                .arg(ref_text(fc, word(b, 2)))
                .arg(n)
                .arg(values_text(words_at(b, 7, n)));
        }
        break;
    case 0x11:
        return QStringLiteral("17 идентификация");
    case 0x41:
        if (b.size() >= 4)
            return QStringLiteral("65 архив %1").arg(word(b, 2));
        break;
    default:
        break;
    }
    return fc_text(fc);
}

// A read answer carries no register address, so the reference comes from the request. Without a
// usable request the text simply lacks it.
QString decode_answer(const Frame &f, const Frame *req)
{
    const auto &b = f.bytes;
    // Four bytes are all that is read of the request: device address, function and register
    // address. Entry::decoded() relies on this when it rebuilds one.
    const bool have_req = req && req->bytes.size() >= 4;
    const uint8_t req_fc = have_req ? req->bytes[1] : 0;
    const QString ref = have_req && (req_fc == 0x03 || req_fc == 0x04 || req_fc == 0x06 || req_fc == 0x10)
                            ? ref_text(req_fc, word(req->bytes, 2))
                            : QString();
    // With no valid answer to decode, the text tells what was asked. trimmed() removes the space
    // left when the function has no register reference.
    if (f.outcome != ok && f.outcome != exception)
        return have_req ? QStringLiteral("%1 %2").arg(fc_text(req_fc), ref).trimmed() : QString();
    if (b.size() < 3)
        return {};
    const uint8_t fc = b[1];
    // An exception answer has the high bit set in its function code: 0x83 shows as function 03,
    // with the exception code from the third byte.
    if (fc & 0x80)
        return QStringLiteral("%1 %2 исключение %3").arg(fc_text(fc & 0x7F), ref).arg(b[2]).simplified();
    switch (fc) {
    case 0x03:
    case 0x04:
        return QStringLiteral("%1 %2, %3 рег.: %4")
            .arg(fc_text(fc), ref)
            .arg(b[2] / 2)
            .arg(values_text(words_at(b, 3, b[2] / 2)))
            .simplified();
    case 0x06:
    case 0x10:
        return QStringLiteral("%1 %2 записано").arg(fc_text(fc), ref);
    case 0x11:
        return QStringLiteral("17 идентификация, %1 байт").arg(b[2]);
    case 0x41:
        return QStringLiteral("65 архив, запись %1 байт").arg(b.size() - 4);
    default:
        return fc_text(fc);
    }
}

}  // namespace

// Does not look at the collecting flag: for the library's frames, setting or clearing the hook is
// the switch.
extern "C" void hook(int direction, const uint8_t *bytes, int length, int outcome, uint32_t answer_us)
{
    push(direction, bytes, length, outcome, answer_us);
}

bool enabled()
{
    return collecting.load(std::memory_order_relaxed);
}

// The flag is set even when the hook can't be, so frames given to record() are still collected
// after a false return. Turning off returns true in any case.
bool set_enabled(bool on)
{
    collecting.store(on, std::memory_order_relaxed);
    DeviceLink *link = device_link();
    const bool hooked = link && link->set_trace(on ? &hook : nullptr);
    return !on || hooked;
}

void record(Direction direction, const uint8_t *bytes, int length, Outcome outcome, uint32_t answer_us)
{
    if (enabled())
        push(direction, bytes, length, outcome, answer_us);
}

std::vector<Frame> take()
{
    std::deque<Frame> taken;
    {
        std::lock_guard lock(queue_mutex);
        // Only the swap happens under the lock; the frames are moved into the vector afterwards,
        // while new ones can already be queued.
        taken.swap(queue);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

// A running total: neither take() nor turning the trace off resets it.
uint64_t dropped()
{
    std::lock_guard lock(queue_mutex);
    return queue_dropped;
}

QString decode(const Frame &frame, const Frame *request)
{
    if (frame.direction == answer)
        return decode_answer(frame, request);
    if (frame.bytes.size() < 2)
        return {};
    return decode_request(frame.bytes);
}

QString outcome_text(const Frame &frame)
{
    switch (frame.outcome) {
    case ok:
        return QStringLiteral("ок");
    case timeout:
        return QStringLiteral("таймаут");
    case crc_error:
        return QStringLiteral("ошибка CRC");
    case exception:
        return frame.bytes.size() >= 3 ? QStringLiteral("исключение %1").arg(frame.bytes[2])
                                       : QStringLiteral("исключение");
    case bad_answer:
        return QStringLiteral("неверный ответ");
    case port_failed:
        return QStringLiteral("порт недоступен");
    }
    return {};
}

QString hex(const std::vector<uint8_t> &bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size() * 3));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            text += QLatin1Char(' ');
        text += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

// A capacity of 0 becomes 1, so the newest frame always stays.
TraceRing::TraceRing(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

std::size_t TraceRing::append(Frame frame)
{
    if (frame.direction == request) {
        ++counters_.requests;
    } else {
        switch (frame.outcome) {
        case timeout:
            ++counters_.timeouts;
            break;
        case crc_error:
            ++counters_.crc_errors;
            break;
        case exception:
            ++counters_.exceptions;
            break;
        case bad_answer:
            ++counters_.bad_answers;
            break;
        default:
            break;
        }
        // Damaged and exception answers count here too, since their bytes did arrive. A timeout or
        // failed port would distort the mean.
        if (frame.outcome != timeout && frame.outcome != port_failed) {
            ++counters_.answers_timed;
            counters_.answer_us_sum += frame.answer_us;
            counters_.answer_us_max = std::max(counters_.answer_us_max, frame.answer_us);
        }
    }
    Entry e;
    e.seq = next_seq_++;
    if (frame.direction == request) {
        // A request under two bytes leaves -1, which marks the answers after it as having no known
        // request.
        last_fc_ = frame.bytes.size() >= 2 ? frame.bytes[1] : -1;
        last_address_ = frame.bytes.size() >= 4 ? word(frame.bytes, 2) : 0;
    } else {
        // The remembered request is not used up: a second answer in a row is paired with the same
        // one.
        e.request_fc = last_fc_;
        e.request_address = last_address_;
    }
    e.frame = std::move(frame);
    entries_.push_back(std::move(e));
    // One entry comes in per call, so removing one is enough to stay within capacity. Indexes into
    // the ring then shift by one, which the return value tells the caller.
    if (entries_.size() > capacity_) {
        entries_.pop_front();
        return 1;
    }
    return 0;
}

void TraceRing::drop_front(std::size_t n)
{
    // An `n` beyond the size empties the ring instead of running past its end.
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(std::min(n, entries_.size())));
}

void TraceRing::clear()
{
    entries_.clear();
    counters_ = {};
    next_seq_ = 0;
    // last_address_ may keep its old value, as decoded() ignores the address while the function is
    // -1.
    last_fc_ = -1;
}

QString Entry::decoded() const
{
    if (frame.direction == request || request_fc < 0)
        return decode(frame, nullptr);
    // Rebuilds the start of the request from the two stored fields: function 3 and address 258
    // give 0, 3, 1, 2. The device address is left 0 because the decoder does not read it.
    Frame req;
    req.bytes = {0, static_cast<uint8_t>(request_fc), static_cast<uint8_t>(request_address >> 8),
                 static_cast<uint8_t>(request_address & 0xFF)};
    return decode(frame, &req);
}

}  // namespace link_trace
