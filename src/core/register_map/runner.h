// The sequence runner: reads and writes quantities of a register map through
// the register layer, in the order a page gives.
//
// - A read gives a ReadResult: whether the layer gave a value, the code read
//   (one-register quantities), and the text the quantity's field takes, or no
//   text when the field keeps what it shows (a choice list after a failed
//   read or a code without an entry, a field whose failure rule keeps it).
//   Reading touches no page value, so a worker thread may read and post the
//   results to the GUI thread, which applies them.
// - A write takes the field's text: a choice's position in its option list,
//   or the text itself converted by the register layer. A text that cannot be
//   converted (not a number, not in the list) sends nothing and gives
//   `rejected`; a write sequence stops silently there.
// - An invalid descriptor (its reference does not fit its access) is never
//   sent: its read fails and its write is rejected.
#pragma once

#include "register_map.h"
#include "registers.h"
#include "watched.h"

#include <initializer_list>
#include <optional>
#include <vector>

namespace regmap {

struct ReadResult {
    bool ok = false;              // the register layer gave a value
    std::optional<int> code;      // the value of a one- or two-register integer read
    std::optional<QString> text;  // what the field shows now; none: it keeps its text
};

// Reads quantity `q` at index `n` (channel or output number).
ReadResult read(const Quantity &q, int n);
// Writes `text` as quantity `q` at index `n`.
WriteOutcome write(const Quantity &q, int n, const QString &text);
// Writes a number the program holds (a command, a code).
WriteOutcome write_value(const Quantity &q, int n, const WriteValue &value);

// Shows a read's result in the field's value (nothing when the field keeps its text).
inline void apply(const ReadResult &r, WatchedText &value)
{
    if (r.text)
        value = *r.text;
}

// One step of a sequence: a quantity and the page value that shows it.
struct Step {
    const Quantity *quantity;
    WatchedText *value;
};

// Builds steps for a page from pointers to its field descriptors: any type
// with members `quantity` (a Quantity) and `value` (a WatchedText Page::*).
template <class Page, class Field> std::vector<Step> steps(Page &page, std::initializer_list<const Field *> fields)
{
    std::vector<Step> out;
    out.reserve(fields.size());
    for (const Field *f : fields)
        out.push_back({&f->quantity, &(page.*(f->value))});
    return out;
}

enum class OnReadFailure { go_on, stop };

struct ReadReport {
    int done = 0;          // steps read (successfully or not) before the sequence ended
    int failed = 0;        // reads that failed
    bool stopped = false;  // ended at a failed read (OnReadFailure::stop)
};

// Reads the steps in order, each shown as soon as it is read.
ReadReport read_sequence(const std::vector<Step> &steps, int n, OnReadFailure rule = OnReadFailure::go_on);

struct WriteReport {
    int done = 0;          // steps whose text was converted and sent (or failed on the line)
    int failed = 0;        // of those, writes the device did not take
    bool stopped = false;  // a text was rejected: the sequence ended at step `done`
};

// Writes the steps' texts in order, stopping silently at the first rejected text.
WriteReport write_sequence(const std::vector<Step> &steps, int n);

}  // namespace regmap
