// libFuzzer target: the values the register layer writes, as texts the
// engineer typed or as numbers the program holds, through a recording link
// whose attempts fail as the input says.
//
// Input: byte 0 picks the operation (write_entry, write_discrete,
// write_discrete_16, write_discrete_32) and the kind of value (UTF-8 text,
// UTF-16 text, double, long long); byte 1 the retry count (1-4); byte 2 the
// results of up to four attempts (0, -1 or -5, the port gone); the rest is the
// value (8 bytes for a number).
//
// What must hold: float_text_value gives a plain decimal text the value C's
// strtod reads from it; and on the calls that reached the link:
// - a refused value sends nothing; an accepted one is sent by every attempt
//   with the same words to the same address, attempts stopping at the first
//   success, at -5 or after the retry count, and the outcome says which;
// - a float goes out as the single-precision value of the number (checked
//   against the C library's strtod for texts), zero as +0; never inf, nan, a
//   finite number outside the float range or a nonzero one rounded to zero; a
//   number text that C reads and lies in range is never refused;
// - an integer goes out as the low 16 or 32 bits of the whole number (texts
//   checked against strtoll); exactly the texts of a sign and digits between
//   blanks whose number lies in the 32-bit range, signed or unsigned
//   (-2147483648 to 4294967295), are accepted; the one-byte write accepts
//   0-255 only and sends the number itself.
#include "config.h"
#include "device_link.h"
#include "fuzz_text.h"
#include "registers.h"

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int reference = 400101;  // protocol address 100
constexpr int address = 100;

struct Call {
    const char *op;
    int address;
    std::vector<uint16_t> words;
};

// Records every write; attempt i answers results[i].
class RecordingLink : public DeviceLink {
public:
    std::vector<Call> calls;
    int results[4] = {0, 0, 0, 0};

    int build_server(int, const char *, int, char, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    int close_connection() override { return 0; }
    int read_discrete_output_type(uint16_t *, int) override { return unexpected(); }
    int read_discrete_output_type32(uint16_t *, int) override { return unexpected(); }
    int read_reg_entry(uint16_t *, int) override { return unexpected(); }
    int read_discrete_input(uint16_t *, int) override { return unexpected(); }
    int read_discrete_input32(uint16_t *, int) override { return unexpected(); }
    int read_reg_entry_input(uint16_t *, int) override { return unexpected(); }
    int write_discrete_output_type(const uint16_t *b, int a) override { return write("16", b, a, 1); }
    int write_discrete_output_type32(const uint16_t *b, int a) override { return write("32", b, a, 2); }
    int write_reg_entry(const uint16_t *b, int a) override { return write("float", b, a, 2); }
    int read_archive(const uint8_t *, const uint8_t *, const uint8_t *, int, uint8_t *, int) override
    {
        return unexpected();
    }
    int read_date(uint16_t *, int) override { return unexpected(); }
    int write_date(const uint16_t *, int) override { return unexpected(); }
    int read_time_mode(uint16_t *) override { return unexpected(); }
    int write_time_mode(const uint16_t *) override { return unexpected(); }

private:
    static int unexpected() { __builtin_trap(); }
    int write(const char *op, const uint16_t *b, int a, int n)
    {
        const size_t attempt = calls.size();
        calls.push_back({op, a, std::vector<uint16_t>(b, b + n)});
        return attempt < 4 ? results[attempt] : -1;
    }
};

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

uint32_t bits_of(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

bool in_float_range(double v)
{
    const double m = std::fabs(v);
    return m == 0.0 || (m >= static_cast<double>(std::numeric_limits<float>::denorm_min()) &&
                        m <= static_cast<double>(std::numeric_limits<float>::max()));
}

// The text between leading and trailing blanks (the ASCII ones: space, tab,
// line feed, vertical tab, form feed, carriage return), when it is plain ASCII.
std::optional<std::string> ascii_core(const QString &text)
{
    std::string s;
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
        s += static_cast<char>(c.unicode());
    }
    const char *blanks = " \t\n\v\f\r";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool only_chars(const std::string &s, const char *allowed)
{
    return !s.empty() && s.find_first_not_of(allowed) == std::string::npos;
}

// strtod's reading of a whole text: the value and whether it underflowed.
struct CReading {
    double value;
    bool underflow;
};
std::optional<CReading> c_double(const std::string &s)
{
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size())
        return std::nullopt;
    return CReading{v, errno == ERANGE && std::fabs(v) < 1.0};
}

// The bits a float goes out with: a zero of either sign as +0.
uint32_t sent_bits(double v)
{
    const float f = static_cast<float>(v);
    return f == 0.0f ? 0u : bits_of(f);
}

// The 32-bit pattern a float value must be sent as, or nothing when refused.
std::optional<uint32_t> expected_float(const WriteValue &value, bool &known)
{
    known = true;
    if (const auto *i = std::get_if<long long>(&value))
        return sent_bits(static_cast<double>(*i));
    if (const auto *d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d) || !in_float_range(*d))
            return std::nullopt;
        return sent_bits(*d);
    }
    const auto core = ascii_core(std::get<QString>(value));
    const auto c = core ? c_double(*core) : std::nullopt;
    // Only plain decimal texts are compared both ways; for any other text
    // (words, hex, non-ASCII) only what was sent is checked.
    if (!c || !only_chars(*core, "0123456789.eE+-")) {
        known = false;
        return c && std::isfinite(c->value) ? std::optional<uint32_t>(sent_bits(c->value)) : std::nullopt;
    }
    if (!std::isfinite(c->value) || !in_float_range(c->value) || (c->value == 0.0 && c->underflow))
        return std::nullopt;
    return sent_bits(c->value);
}

bool in_int32_range(long long v)
{
    return v >= -2147483648LL && v <= 4294967295LL;
}

// The low 32 bits an integer value must be sent with, or nothing when refused.
std::optional<uint32_t> expected_int(const WriteValue &value, bool &known)
{
    known = true;
    if (const auto *i = std::get_if<long long>(&value)) {
        if (!in_int32_range(*i))
            return std::nullopt;
        return static_cast<uint32_t>(*i);
    }
    if (const auto *d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d) || std::trunc(*d) != *d || *d < -2147483648.0 || *d > 4294967295.0)
            return std::nullopt;
        return static_cast<uint32_t>(static_cast<long long>(*d));
    }
    const auto core = ascii_core(std::get<QString>(value));
    if (!core)
        return std::nullopt;  // a letter or sign outside ASCII is never a digit
    const size_t digits_from = !core->empty() && (core->front() == '+' || core->front() == '-') ? 1 : 0;
    if (!only_chars(core->substr(digits_from), "0123456789"))
        return std::nullopt;
    errno = 0;
    const long long v = std::strtoll(core->c_str(), nullptr, 10);
    if (errno == ERANGE || !in_int32_range(v))
        return std::nullopt;
    return static_cast<uint32_t>(static_cast<unsigned long long>(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int op = data[0] & 3;
    const int kind = (data[0] >> 2) & 3;
    const int retries = 1 + data[1] % 4;
    RecordingLink link;
    for (int i = 0; i < 4; ++i) {
        const int r = (data[2] >> (2 * i)) & 3;
        link.results[i] = r == 0 ? 0 : r == 2 ? -5 : -1;
    }
    data += 3;
    size -= 3;

    WriteValue value;
    if (kind == 0) {
        value = fuzz::utf8_text(data, size);
    } else if (kind == 1) {
        value = fuzz::utf16_text(data, size);
    } else {
        if (size != 8)
            return 0;
        if (kind == 2) {
            double d;
            std::memcpy(&d, data, 8);
            value = d;
        } else {
            long long i;
            std::memcpy(&i, data, 8);
            value = i;
        }
    }

    set_device_link(&link);
    config::number_of_retries = retries;
    WriteOutcome outcome;
    switch (op) {
    case 0:
        outcome = reg::write_entry(value, reference);
        break;
    case 1:
        outcome = reg::write_discrete(value, reference);
        break;
    case 2:
        outcome = reg::write_discrete_16(value, reference);
        break;
    default:
        outcome = reg::write_discrete_32(value, reference);
        break;
    }
    set_device_link(nullptr);

    // The number a plain decimal text stands for is the one C reads from it:
    // the nearest double, an infinity past the largest, zero below the smallest.
    if (const auto *text = std::get_if<QString>(&value)) {
        const auto core = ascii_core(*text);
        const auto c = core && only_chars(*core, "0123456789.eE+-") ? c_double(*core) : std::nullopt;
        if (c) {
            const std::optional<double> v = float_text_value(*text);
            check(v && *v == c->value && std::signbit(*v) == std::signbit(c->value));
        }
    }

    bool known = true;
    std::optional<uint32_t> expected = op == 0 ? expected_float(value, known) : expected_int(value, known);
    // The one-byte write takes 0-255 only: anything else is refused, never cut to its low bits.
    if (op == 1 && expected && *expected > 0xFFu)
        expected.reset();
    if (outcome == WriteOutcome::rejected) {
        check(link.calls.empty());
        check(!known || !expected);
        return 0;
    }
    if (known)
        check(expected.has_value());
    // An accepted text is a number C reads whole, between blanks.
    if (const auto *text = std::get_if<QString>(&value)) {
        const auto core = ascii_core(*text);
        check(core.has_value());
        if (op == 0)
            check(c_double(*core).has_value());
    }

    // The attempts: up to the retry count, ending at a success or a lost port.
    size_t attempts = 0;
    bool sent = false;
    for (int i = 0; i < retries; ++i) {
        ++attempts;
        if (link.results[i] == 0) {
            sent = true;
            break;
        }
        if (link.results[i] == -5)
            break;
    }
    check(link.calls.size() == attempts);
    check(outcome == (sent ? WriteOutcome::sent : WriteOutcome::failed));
    for (const Call &c : link.calls)
        check(c.address == address && c.words == link.calls.front().words);

    const Call &c = link.calls.front();
    if (op == 0) {
        check(std::strcmp(c.op, "float") == 0 && c.words.size() == 2);
        const uint32_t word_bits = (static_cast<uint32_t>(c.words[0]) << 16) | c.words[1];
        float f;
        std::memcpy(&f, &word_bits, sizeof f);
        if (expected)
            check(word_bits == *expected);
        // Only finite numbers in the float range reach the meter, zero as +0.
        check(std::isfinite(f) && word_bits != 0x80000000u);
        return 0;
    }
    const uint32_t mask = op == 1 ? 0xFFu : op == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    if (op == 3) {
        check(std::strcmp(c.op, "32") == 0 && c.words.size() == 2);
    } else {
        check(std::strcmp(c.op, "16") == 0 && c.words.size() == 1);
    }
    const uint32_t sent_value =
        op == 3 ? (static_cast<uint32_t>(c.words[0]) << 16) | c.words[1] : static_cast<uint32_t>(c.words[0]);
    check((sent_value & ~mask) == 0);
    if (known)
        check(sent_value == (*expected & mask));
    return 0;
}
