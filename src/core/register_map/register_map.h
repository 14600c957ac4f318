// Register maps as data. A page describes each quantity it reads or writes
// once: where it lives (one reference, one per channel, or a series over an
// output number), which register layer function reaches it, how its value is
// shown (value format, option list or decode function) and what its field
// shows after a failed read. The runner (runner.h) performs read and write
// sequences from ordered lists of these descriptors, so a page differs from
// another in its tables and its few special rules, not in copies of one loop.
//
// A reference whose table digit does not fit its access (an input register
// written, an input read from a 4xxxxx reference) is refused: `valid()` is
// constexpr, so a page checks its table with static_assert, and the runner
// never sends a request for an invalid descriptor.
#pragma once

#include "text_values.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <span>

namespace regmap {

// The register layer function that reaches a quantity.
enum class Access {
    discrete,     // 1 holding register: read_discrete (no value on failure) / write_discrete (0-255)
    holding16,    // 1 holding register: read_16 / write_discrete_16
    input8,       // 1 input register: read_discrete_input (low 8 bits)
    input16,      // 1 input register: read_16_input
    holding32,    // 2 holding registers, signed 32-bit: read_discrete32 / write_discrete_32
    input32,      // 2 input registers, signed 32-bit: read_discrete32_input
    entry,        // 2 holding registers in a value format: read_entry / write_entry (float)
    entry_input,  // 2 input registers in a value format: read_entry_input
};

constexpr bool is_input(Access a)
{
    return a == Access::input8 || a == Access::input16 || a == Access::input32 || a == Access::entry_input;
}
constexpr bool is_writable(Access a)
{
    return !is_input(a);
}
constexpr int width(Access a)
{
    switch (a) {
    case Access::holding32:
    case Access::input32:
    case Access::entry:
    case Access::entry_input:
        return 2;
    default:
        return 1;
    }
}

// Where a quantity lives, by index: a channel 1-4, or an output number.
struct Refs {
    enum class Kind { one, per_channel, series };
    Kind kind = Kind::one;
    std::array<int, 4> channel{};  // one: channel[0]; per_channel: channels 1-4
    int base = 0;                  // series: base + step × n for n in [first, last]
    int step = 0;
    int first = 0;
    int last = 0;

    // The reference for index `n`; 0 when the quantity has none there.
    constexpr int at(int n) const
    {
        switch (kind) {
        case Kind::one:
            return channel[0];
        case Kind::per_channel:
            return n >= 1 && n <= 4 ? channel[n - 1] : 0;
        case Kind::series:
            return n >= first && n <= last ? base + step * n : 0;
        }
        return 0;
    }
};

constexpr Refs one(int reference)
{
    return {Refs::Kind::one, {reference, 0, 0, 0}};
}
constexpr Refs per_channel(int c1, int c2, int c3, int c4)
{
    return {Refs::Kind::per_channel, {c1, c2, c3, c4}};
}
// base + step × n for output numbers first … last.
constexpr Refs series(int base, int step, int first, int last)
{
    return {Refs::Kind::series, {}, base, step, first, last};
}

// What a field shows after a failed read.
enum class OnFailure {
    automatic,     // choice lists and one-register codes keep their text; other fields show "error"
    keep,          // the field keeps its text
    error_marker,  // the field shows "error"
};

using Options = const QStringList &(*)();
// Text of a sparse code (error codes 3/5/6/7, …); no value keeps the field's text.
using Decode = std::optional<QString> (*)(int code);
// Code of a text for a quantity decoded by a function; no value: not written.
using Encode = std::optional<int> (*)(const QString &text);

struct Quantity {
    const char *name;  // register constant, as the quantity is named
    Refs refs;
    Access access;
    ValueFormat format = format_int4;  // entry and entry_input only
    Options options = nullptr;         // the code is the position of the text in this list
    Decode decode = nullptr;
    Encode encode = nullptr;
    OnFailure on_failure = OnFailure::automatic;
    // Channels whose value format differs from `format` (0: none).
    int odd_channel = 0;
    ValueFormat odd_format = format_int4;

    constexpr ValueFormat format_at(int n) const { return n == odd_channel && n != 0 ? odd_format : format; }
    constexpr bool has_choices() const { return options != nullptr || decode != nullptr; }
    constexpr bool keeps_text_on_failure() const
    {
        if (on_failure != OnFailure::automatic)
            return on_failure == OnFailure::keep;
        return has_choices() || access == Access::discrete;
    }
};

// A reference of the register map: a six-digit number whose first digit is
// 3 (input) or 4 (holding) and whose register number lies in 1-65536, with
// room for the quantity's width.
constexpr bool valid_reference(int reference, Access access)
{
    const int digit = reference / 100000;
    const int number = reference % 100000;
    if (digit != (is_input(access) ? 3 : 4))
        return false;
    return number >= 1 && number + width(access) - 1 <= 65536;
}

// Every reference of the quantity fits its access.
constexpr bool valid(const Quantity &q)
{
    switch (q.refs.kind) {
    case Refs::Kind::one:
        return valid_reference(q.refs.channel[0], q.access);
    case Refs::Kind::per_channel:
        for (int r : q.refs.channel)
            if (!valid_reference(r, q.access))
                return false;
        return true;
    case Refs::Kind::series:
        if (q.refs.last < q.refs.first)
            return false;
        for (int n = q.refs.first; n <= q.refs.last; ++n)
            if (!valid_reference(q.refs.at(n), q.access))
                return false;
        return true;
    }
    return false;
}

// Index of the first invalid quantity of a table, or -1 when all are valid.
constexpr int first_invalid(std::span<const Quantity> table)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!valid(table[i]))
            return int(i);
    return -1;
}

}  // namespace regmap
