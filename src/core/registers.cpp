#include "registers.h"

#include "config.h"
#include "device_link.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace reg {

namespace {

using ReadOp = int (DeviceLink::*)(uint16_t *, int);
using WriteOp = int (DeviceLink::*)(const uint16_t *, int);

// The link's result when the port itself failed (adapter pulled, pty gone).
constexpr int port_failed = -5;

// The cancel token of the calling thread's long operation, if it set one.
thread_local const CancelToken *thread_cancel = nullptr;

// Whether another attempt may follow a failed one with result `rc`.
bool may_retry(int rc)
{
    if (rc == port_failed)
        return false;
    return !(thread_cancel && thread_cancel->cancelled());
}

// Up to `tries` calls of one read operation; true when one gave 0.
bool read_words(ReadOp op, int reference, uint16_t *words, int count, int tries)
{
    DeviceLink *link = device_link();
    if (!link)
        return false;
    const int address = protocol_address(reference);
    return with_attempts(
               [&] {
                   std::memset(words, 0, sizeof(uint16_t) * count);
                   return (link->*op)(words, address);
               },
               tries) == 0;
}

WriteOutcome write_words(WriteOp op, int reference, const uint16_t *words)
{
    DeviceLink *link = device_link();
    if (!link)
        return WriteOutcome::failed;
    const int address = protocol_address(reference);
    return with_attempts([&] { return (link->*op)(words, address); }) == 0 ? WriteOutcome::sent
                                                                            : WriteOutcome::failed;
}

// Whole numbers that 32 bits can hold, signed or unsigned. Anything beyond
// has no 32-bit form the engineer could have meant: its low bits (a text of
// ten thousand nines ends in all ones, so it would go out as -1) are refused.
bool in_int32_range(long long v)
{
    return v >= static_cast<long long>(std::numeric_limits<int32_t>::min()) &&
           v <= static_cast<long long>(std::numeric_limits<uint32_t>::max());
}

// Low 32 bits of an integer value; nullopt when the value is not a whole
// number or lies outside the 32-bit range. The two-byte write then keeps its
// low bits (-1 goes out as 65535); the one-byte write refuses what does not
// fit a byte.
std::optional<uint32_t> to_int32(const WriteValue &value)
{
    long long v;
    if (const auto *i = std::get_if<long long>(&value)) {
        v = *i;
    } else if (const auto *d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > 9.0e18)
            return std::nullopt;
        v = static_cast<long long>(*d);
    } else {
        const QString &text = std::get<QString>(value);
        if (!is_int(text))
            return std::nullopt;
        bool fits = false;
        v = text.trimmed().toLongLong(&fits);
        if (!fits)
            return std::nullopt;
    }
    if (!in_int32_range(v))
        return std::nullopt;
    return static_cast<uint32_t>(static_cast<unsigned long long>(v));
}

// Whether a number text (not a word) has a digit other than 0 before its exponent.
bool has_nonzero_digit(const QString &text)
{
    for (QChar c : text) {
        if (c == QLatin1Char('e') || c == QLatin1Char('E'))
            break;
        if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
            return true;
    }
    return false;
}

// A finite number is sendable when it is zero or its magnitude lies within
// the single-precision range: from the smallest denormal to the largest float.
bool in_float_range(double d)
{
    const double m = std::fabs(d);
    return m == 0.0 || (m >= static_cast<double>(std::numeric_limits<float>::denorm_min()) &&
                        m <= static_cast<double>(std::numeric_limits<float>::max()));
}

// The float a value stands for. Only finite numbers reach the meter: the words
// inf and nan (and a number text whose double overflows, 1e400) would leave a
// coefficient or setting the meter cannot compute with, so they are rejected
// like any text that is not a number. A zero of either sign is sent as +0.
std::optional<float> to_float(const WriteValue &value)
{
    double d;
    if (const auto *i = std::get_if<long long>(&value)) {
        d = static_cast<double>(*i);
    } else if (const auto *v = std::get_if<double>(&value)) {
        d = *v;
        if (!std::isfinite(d) || !in_float_range(d))
            return std::nullopt;
    } else {
        const QString &text = std::get<QString>(value);
        const auto t = float_text_value(text);
        if (!t)
            return std::nullopt;
        d = *t;
        // A number text that the parser turns into an infinity (1e400) or into
        // zero though it has a nonzero digit (1e-400, below the smallest
        // double) lies outside the range.
        if (!std::isfinite(d) || !in_float_range(d))
            return std::nullopt;
        if (d == 0.0 && has_nonzero_digit(text))
            return std::nullopt;
    }
    const float f = static_cast<float>(d);
    return f == 0.0f ? 0.0f : f;
}

Reading<int> read_one(ReadOp op, int reference, int tries, uint16_t mask = 0xFFFF)
{
    uint16_t w[1];
    if (!read_words(op, reference, w, 1, tries))
        return {};
    return static_cast<int>(w[0] & mask);
}

Reading<int> read_int32(ReadOp op, int reference)
{
    uint16_t w[2];
    if (!read_words(op, reference, w, 2, attempts()))
        return {};
    return static_cast<int32_t>((static_cast<uint32_t>(w[0]) << 16) | w[1]);
}

Reading<QString> read_text(ReadOp op, int reference, ValueFormat format)
{
    uint16_t w[2];
    if (!read_words(op, reference, w, 2, attempts()))
        return {};
    return format_words(w[0], w[1], format);
}

}  // namespace

ScopedCancel::ScopedCancel(const CancelToken &cancel) : previous_(thread_cancel)
{
    thread_cancel = &cancel;
}

ScopedCancel::~ScopedCancel()
{
    thread_cancel = previous_;
}

int attempts()
{
    const int n = config::number_of_retries.load(std::memory_order_relaxed);
    return n < 1 ? 1 : n;
}

int with_attempts(const std::function<int()> &exchange, int tries, const CancelToken &cancel)
{
    int rc = -1;
    for (int i = 0; i < tries && !cancel.cancelled(); ++i) {
        rc = exchange();
        if (rc >= 0 || !may_retry(rc))
            break;
    }
    return rc;
}

int protocol_address(int reference)
{
    return reference % 100000 - 1;
}

std::optional<int> read_discrete(int reference)
{
    const auto r = read_one(&DeviceLink::read_discrete_output_type, reference, attempts());
    if (!r)
        return std::nullopt;
    return *r;
}

Reading<int> read_16(int reference)
{
    return read_one(&DeviceLink::read_discrete_output_type, reference, attempts());
}

Reading<int> read_discrete_connect(int reference)
{
    return read_one(&DeviceLink::read_discrete_output_type, reference, 1);
}

Reading<int> read_discrete_input(int reference)
{
    return read_one(&DeviceLink::read_discrete_input, reference, attempts(), 0x00FF);
}

Reading<int> read_16_input(int reference)
{
    return read_one(&DeviceLink::read_discrete_input, reference, attempts());
}

Reading<int> read_discrete32(int reference)
{
    return read_int32(&DeviceLink::read_discrete_output_type32, reference);
}

Reading<int> read_discrete32_input(int reference)
{
    return read_int32(&DeviceLink::read_discrete_input32, reference);
}

Reading<QString> read_entry(int reference, ValueFormat format)
{
    return read_text(&DeviceLink::read_reg_entry, reference, format);
}

Reading<QString> read_entry_input(int reference, ValueFormat format)
{
    return read_text(&DeviceLink::read_reg_entry_input, reference, format);
}

WriteOutcome write_discrete(const WriteValue &value, int reference)
{
    // The meter keeps one byte: a number outside 0-255 would arrive as its
    // low eight bits (300 as 44, -1 as 255), another value than the one
    // typed. It is refused like a text that is not a number.
    const auto v = to_int32(value);
    if (!v || *v > 0xFFu)
        return WriteOutcome::rejected;
    const uint16_t w[1] = {static_cast<uint16_t>(*v)};
    return write_words(&DeviceLink::write_discrete_output_type, reference, w);
}

WriteOutcome write_discrete_16(const WriteValue &value, int reference)
{
    const auto v = to_int32(value);
    if (!v)
        return WriteOutcome::rejected;
    const uint16_t w[1] = {static_cast<uint16_t>(*v & 0xFFFFu)};
    return write_words(&DeviceLink::write_discrete_output_type, reference, w);
}

WriteOutcome write_discrete_32(const WriteValue &value, int reference)
{
    const auto v = to_int32(value);
    if (!v)
        return WriteOutcome::rejected;
    const uint16_t w[2] = {static_cast<uint16_t>(*v >> 16), static_cast<uint16_t>(*v & 0xFFFFu)};
    return write_words(&DeviceLink::write_discrete_output_type32, reference, w);
}

WriteOutcome write_entry(const WriteValue &value, int reference)
{
    const auto f = to_float(value);
    if (!f)
        return WriteOutcome::rejected;
    uint32_t bits;
    std::memcpy(&bits, &*f, sizeof bits);
    const uint16_t w[2] = {static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits & 0xFFFFu)};
    return write_words(&DeviceLink::write_reg_entry, reference, w);
}

}  // namespace reg
