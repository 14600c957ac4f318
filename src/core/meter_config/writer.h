#pragma once
// Writing a configuration to a meter: a plan first (what the file would
// change, what it may not change and why), which the engineer confirms; then
// the writes, in the pages' write orders, each read back and compared. The
// first failure stops the write there.

#include "meter_config/catalogue.h"
#include "meter_config/reader.h"
#include "meter_config/snapshot.h"

#include <QSet>
#include <QStringList>

#include <optional>
#include <vector>

namespace meter_config {

enum class Status {
    write,        // planned: differs from the meter
    unchanged,    // the meter already holds it
    refused,      // may not be written (see reason)
    skipped,      // not chosen
    written,      // written and read back equal
    failed,       // the meter refused the value or holds another: the write stopped here
    unknown,      // sent, but neither confirmed nor read back: the meter may hold it; stopped here
    not_written,  // planned, not reached (a failure or a cancel before it)
};
QString status_text(Status status);

struct Step {
    Entry entry;                 // from the file
    std::optional<Entry> meter;  // what the meter holds (none: not among its settings now)
    Status status = Status::write;
    QString reason;
};

struct PlanOptions {
    bool address = false;  // write the meter's address (the link is lost afterwards)
    bool baud = false;     // write the meter's baud rate (likewise)
    // Only these pages (empty: every page). Required, and confirmed by the
    // engineer, for a file from a meter of another type, configuration,
    // channel count or channel layout.
    QSet<Area> parts;
    // Only these entries (none: every entry that differs).
    std::optional<QSet<QString>> only;
};

struct Plan {
    std::vector<Step> steps;  // every entry of the file, in write order
    QStringList foreign;      // how the file's meter differs from this one
    bool refused = false;     // nothing may be written
    QString refusal;
    int to_write() const;
};

Plan make_plan(const Snapshot &file, const Snapshot &meter, const PlanOptions &options = {});

struct WriteResult {
    std::vector<Step> steps;  // the plan's steps with their outcome
    bool complete = false;    // every planned entry written
    bool cancelled = false;
    QString stopped;  // where and why the write stopped
    int count(Status s) const;
    QString summary() const;
};

// Runs the plan's writes. `cancel` is looked at before each entry and ends
// the attempts of the register operation in progress.
WriteResult execute(const Plan &plan, const Progress &progress = {}, const CancelToken &cancel = CancelToken::never());

// Where an entry is: place_text() of its page, group and caption.
QString place_of(const Entry &entry);

}  // namespace meter_config
