// Unattended collection of many meters' archives into one history: for each
// meter only the records newer than its last stored one (the first time its
// whole archive, bounded by a start time), stored under the meter's label.
// Meters on one port are read one after another; each port is read on a
// thread of its own, through a device link of its own and a store of its
// own, so that the ports are read at the same time. One meter failing does
// not stop the others.
//
// A history that cannot be written (a server lost in the middle of a run)
// does not lose what was read: those records go to a local spool, a SQLite
// history file of the same schema, which the next run sends first.
#pragma once

#include "cancel.h"
#include "collect/meters_file.h"
#include "device_link.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace collect {

struct Settings {
    QString history;               // as --history: "" the default file, a path or a postgresql:// URL
    QString spool;                 // the spool file
    std::optional<int64_t> since;  // the first read of a meter starts no earlier (seconds since 01/01/70)
};

// What became of one meter.
struct MeterResult {
    QString label, port;
    int64_t added = 0;                 // new records stored in the history
    int64_t spooled = 0;               // records read but kept in the spool (history not writable)
    int64_t from_spool = 0;            // records of this meter sent from the spool at the start
    std::optional<int64_t> last_time; // the newest interval record's time in the history or spool
    int gaps = 0;                      // runs of missing interval records in the ranges read
    QString error;                     // empty: every archive read whole
    bool history_failed = false;       // some records could not be stored in the history
    QString history_error;             // why (the store's error: summary, then the driver's text)
};

// A device link for one port's thread: a link of its own, not shared with
// another thread; null with `error` set when none can be made.
using LinkMaker = std::function<std::unique_ptr<DeviceLink>(QString *error)>;

// Sends the spool's records to the history and empties the spool when all
// went. Records sent per label; `error` set when the spool could not be
// sent (it is then kept as it is).
std::vector<std::pair<QString, int64_t>> send_spool(const Settings &settings, QString *error);

// Collects every meter; results in the meters' order.
std::vector<MeterResult> collect(const std::vector<MeterEntry> &meters, const Settings &settings,
                                 const LinkMaker &make_link, const CancelToken &cancel);

}  // namespace collect
