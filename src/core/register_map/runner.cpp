/*
 * Carries out reads and writes of described quantities through the register layer, singly or as
 * ordered sequences. A read goes from the descriptor to a reference, through read_raw to a raw
 * value, and then to the field's text. A write runs the other way: write() turns a choice into its
 * code, and write_value() picks the layer function by access. Both check the descriptor before the
 * layer is called.
 */
#include "runner.h"

namespace regmap {

namespace {

// Code or value of the register layer's read for `q` at reference `ref`.
// Entries give their formatted text in `entry`.
struct Raw {
    bool ok = false;
    // Set on every successful integer read and left empty for entries; read() dereferences it on
    // that basis.
    std::optional<int> number;
    QString entry;
};

Raw read_raw(const Quantity &q, int ref, int n)
{
    Raw raw;
    auto take = [&raw](const Reading<int> &r) {
        if (r) {
            raw.ok = true;
            raw.number = *r;
        }
    };
    switch (q.access) {
    case Access::discrete:
        if (const auto r = reg::read_discrete(ref)) {
            raw.ok = true;
            raw.number = *r;
        }
        break;
    case Access::holding16:
        take(reg::read_16(ref));
        break;
    case Access::input8:
        take(reg::read_discrete_input(ref));
        break;
    case Access::input16:
        take(reg::read_16_input(ref));
        break;
    case Access::holding32:
        take(reg::read_discrete32(ref));
        break;
    case Access::input32:
        take(reg::read_discrete32_input(ref));
        break;
    case Access::entry:
    case Access::entry_input: {
        const Reading<QString> r = q.access == Access::entry ? reg::read_entry(ref, q.format_at(n))
                                                             : reg::read_entry_input(ref, q.format_at(n));
        if (r) {
            raw.ok = true;
            raw.entry = *r;
        }
        break;
    }
    }
    return raw;
}

}  // namespace

ReadResult read(const Quantity &q, int n)
{
    ReadResult result;
    const int ref = q.refs.at(n);
    // The reference is 0 for an index the quantity does not cover, such as channel 5 of a
    // per-channel one. That case and an invalid descriptor take the same path as a failed read,
    // with nothing sent.
    const Raw raw = valid(q) && ref != 0 ? read_raw(q, ref, n) : Raw{};
    if (!raw.ok) {
        if (!q.keeps_text_on_failure())
            result.text = read_error_marker;
        return result;
    }
    result.ok = true;
    result.code = raw.number;
    // Entries must be tested first, since they carry no number for the branches below.
    if (q.access == Access::entry || q.access == Access::entry_input) {
        result.text = raw.entry;
    } else if (q.options) {
        const QStringList &options = q.options();
        // A code outside the list, say 5 with three options, leaves the text unset: the read is
        // still ok, and the field keeps what it shows.
        if (*raw.number >= 0 && *raw.number < options.size())
            result.text = options.at(*raw.number);
    } else if (q.decode) {
        result.text = q.decode(*raw.number);
    } else {
        result.text = QString::number(*raw.number);
    }
    return result;
}

WriteOutcome write_value(const Quantity &q, int n, const WriteValue &value)
{
    const int ref = q.refs.at(n);
    if (!valid(q) || ref == 0 || !is_writable(q.access))
        return WriteOutcome::rejected;
    switch (q.access) {
    case Access::discrete:
        return reg::write_discrete(value, ref);
    case Access::holding16:
        return reg::write_discrete_16(value, ref);
    case Access::holding32:
        return reg::write_discrete_32(value, ref);
    case Access::entry:
        return reg::write_entry(value, ref);
    default:
        return WriteOutcome::rejected;
    }
}

WriteOutcome write(const Quantity &q, int n, const QString &text)
{
    if (q.options) {
        // The match is exact and case-sensitive; a text listed twice gives the first position.
        const int code = q.options().indexOf(text);
        if (code < 0)
            return WriteOutcome::rejected;
        return write_value(q, n, static_cast<long long>(code));
    }
    if (q.encode) {
        const auto code = q.encode(text);
        if (!code)
            return WriteOutcome::rejected;
        return write_value(q, n, static_cast<long long>(*code));
    }
    return write_value(q, n, text);
}

ReadReport read_sequence(const std::vector<Step> &steps, int n, OnReadFailure rule)
{
    ReadReport report;
    for (const Step &s : steps) {
        const ReadResult r = read(*s.quantity, n);
        // Applied before the failure check, so the field of the read that stops the sequence still
        // gets its error marker.
        apply(r, *s.value);
        ++report.done;
        if (!r.ok) {
            ++report.failed;
            if (rule == OnReadFailure::stop) {
                report.stopped = true;
                break;
            }
        }
    }
    return report;
}

WriteReport write_sequence(const std::vector<Step> &steps, int n)
{
    WriteReport report;
    for (const Step &s : steps) {
        const WriteOutcome o = write(*s.quantity, n, s.value->get());
        // The rejected step is not counted: if the third of five is rejected, done is 2, and the
        // first two writes have already been attempted and are not undone. A write that fails on
        // the device is counted, and the sequence goes on.
        if (o == WriteOutcome::rejected) {
            report.stopped = true;
            break;
        }
        ++report.done;
        if (o == WriteOutcome::failed)
            ++report.failed;
    }
    return report;
}

}  // namespace regmap
