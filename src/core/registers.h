// Register access layer: every page reads and writes the meter's registers
// through these functions. Each turns a register reference (3xxxxx input,
// 4xxxxx holding) into a protocol address, calls one operation of the device
// link with a buffer of the right width, repeats a failed call up to
// number_of_retries times with no pause, and decodes or encodes the value.
// Two things end the repetition early: the link's result -5 (the port itself
// failed, so another attempt cannot succeed), and the cancel token of the
// calling thread (ScopedCancel below).
#pragma once

#include "cancel.h"
#include "text_values.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <variant>

// Link state: -1 closed, otherwise the result of the last build_server (0 = open).
inline std::atomic<int> return_code{-1};

// The text a read gives when every attempt failed.
inline const QString read_error_marker = QStringLiteral("error");

// Result of a read that reports a failure with the marker "error".
template <class T> class Reading {
public:
    Reading() = default;  // the read failed
    Reading(T value) : value_(std::move(value)) {}

    bool is_error() const { return !value_.has_value(); }
    explicit operator bool() const { return value_.has_value(); }
    const T &operator*() const { return *value_; }
    const T &value() const { return *value_; }
    // The value as a page shows it, or "error".
    QString text() const
    {
        if (!value_)
            return read_error_marker;
        if constexpr (std::is_same_v<T, QString>)
            return *value_;
        else
            return QString::number(*value_);
    }

private:
    std::optional<T> value_;
};

// What a write did. `rejected`: the value could not be converted and nothing
// was sent; callers end their write sequence there. `sent` and `failed` are
// both silent for the engineer: a write's outcome is not reported.
enum class WriteOutcome { sent, failed, rejected };

// A value to write: a number the program holds, or a text the engineer typed.
using WriteValue = std::variant<long long, double, QString>;

namespace reg {

// While alive, the calling thread's register operations stop retrying (and
// start no further attempt) as soon as `cancel` is cancelled: an operation
// always makes its first attempt, and none after the cancel was seen. A read
// whose attempts are cut short this way gives the failure marker, a write
// `failed`. A long operation (a worker's pass, a configuration read or write)
// sets its token for its thread. Scopes nest: the destructor puts back the
// token that was in force before.
class ScopedCancel {
public:
    explicit ScopedCancel(const CancelToken &cancel);
    ~ScopedCancel();
    ScopedCancel(const ScopedCancel &) = delete;
    ScopedCancel &operator=(const ScopedCancel &) = delete;

private:
    const CancelToken *previous_;
};

// Protocol address of a register reference: its last five digits minus 1.
int protocol_address(int reference);

// The attempts every exchange with the meter gets: number_of_retries, at least one.
int attempts();
// The one retry loop of every exchange with the meter (registers, clock,
// archive records): up to `tries` calls of `exchange`, which gives the link's
// result (negative: the attempt failed), with no pause between them. It ends
// at the first success, on -5 (the port itself failed), when the calling
// thread's cancel token (ScopedCancel) is cancelled after a failed attempt, or
// when `cancel` is cancelled before an attempt. The last result (-1 when no
// attempt was made).
int with_attempts(const std::function<int()> &exchange, int tries = attempts(),
                  const CancelToken &cancel = CancelToken::never());

std::optional<int> read_discrete(int reference);                       // one holding; no value on failure
Reading<int> read_16(int reference);                                   // one holding, 0-65535
Reading<int> read_discrete_connect(int reference);                     // one holding, a single attempt
Reading<int> read_discrete_input(int reference);                       // one input, low 8 bits
Reading<int> read_16_input(int reference);                             // one input, 0-65535
Reading<int> read_discrete32(int reference);                           // two holding, signed 32-bit
Reading<int> read_discrete32_input(int reference);                     // two input, signed 32-bit
Reading<QString> read_entry(int reference, ValueFormat format);        // two holding
Reading<QString> read_entry_input(int reference, ValueFormat format);  // two input

WriteOutcome write_discrete(const WriteValue &value, int reference);     // 0-255; others rejected
WriteOutcome write_discrete_16(const WriteValue &value, int reference);  // low 16 bits
WriteOutcome write_discrete_32(const WriteValue &value, int reference);  // 32-bit, high word first
// A float, high word first. A value outside the single-precision range (a
// finite magnitude above the largest float, or below the smallest denormal
// but not zero, however the text writes it) is rejected, and so are the words
// inf, -inf and nan: only finite numbers reach the meter. -0 is sent as 0.
WriteOutcome write_entry(const WriteValue &value, int reference);

}  // namespace reg
