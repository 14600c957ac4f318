// The archive history: every archive record read from a meter, kept in one
// database so that years of history outlive the meter's ring archives.
//
// A record is keyed by its meter (the label the engineer gave it), its archive number and
// its place in the archive: the record time for the archives read by date
// (0-3), the entry number for the logs (4-14; the log's channel is its archive
// number). Storing a read adds only records not yet there; a record read again
// with other cells is kept beside the stored one as a conflict, never written
// over it.
//
// Meters of one model answer with the same name and mostly sit at address 1,
// so neither tells two meters apart: each meter is stored under a label the
// engineer gives it once, with its device name, address and port kept beside
// the label. The label last used for a port and address is remembered there,
// so the next read on that port and address finds it without asking.
//
// The database is SQLite (a file; the default one in the user's data folder)
// or PostgreSQL (a postgresql:// URL), one schema for both, created and
// migrated on open (table schema_version). Every value goes to the database as
// a bound parameter.
//
// A Store holds one database connection and is used only on the thread that
// opened it; another thread opens its own Store on the same location.
#pragma once

#include "archive_records.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace history {

struct MeterKey {
    QString label;  // the engineer's name for the meter: the key of its records
    QString name;   // device name from the identification frame
    int address = 1;
    QString port;   // the serial port it was read on
};

// Errors are one line in Russian saying what happened in the engineer's terms;
// the database driver's own text, when there is one, follows after a line
// break. These two give the parts.
QString error_summary(const QString &error);
QString error_details(const QString &error);

// What a reading open says about a history that is not there.
inline const QString not_found_text = QStringLiteral("История не найдена: %1");

// How long a SQLite history waits for another program's lock (the window and a
// nightly ketran-cli share the file) before an operation fails.
inline constexpr int busy_timeout_ms = 10000;

// How a store is opened: to store reads (the database and its tables are
// created when missing), or only to read an existing history (never created;
// a missing one is the error not_found_text).
enum class Access { write, read };

enum class Period { day, month };

// Volumes of one channel summed over a day or a month (start: UTC date-time of
// the period's first second, device time read as UTC as everywhere else).
struct Total {
    QDateTime start;
    int channel = 0;
    double volume_plus = 0, volume_minus = 0;
    int records = 0;
};

// One archive record as stored.
struct Record {
    int archive = 0;    // 0-14
    int64_t key = 0;    // record time (archives 0-3) or entry number (logs)
    int64_t time = 0;   // record time: the record's first time field, seconds since 01/01/70
    QStringList cells;  // the decoded line's cells after the line number
};

// The record of a decoded line: `response` is the buffer read_archive filled,
// `entry` the entry number asked for (logs), `line` what decode_line made of
// it. Nothing for a line that holds no record (an empty slot, a length error).
std::optional<Record> record_of(int archive, std::span<const uint8_t> response, int64_t entry,
                                const archive::Line &line);

// Volumes of channel 1-4 of an interval record's cells (archives 0-2: cells
// after the line number); nothing when they do not read as numbers.
std::optional<std::pair<double, double>> channel_volumes(const QStringList &cells, int channel);

// A stored record read again with other cells.
struct Conflict {
    Record stored;      // what the store had first
    QStringList cells;  // what a later read found
    QDateTime found;    // when (UTC)
};

// A run of missing intervals of the hourly, daily or monthly archive: the
// start times of its first and last missing interval (seconds since 01/01/70,
// device time read as UTC) and how many intervals are missing.
struct Gap {
    int64_t first = 0, last = 0;
    int64_t missing = 0;
};

// What the history holds of one archive of a meter.
//
// The hourly, daily and monthly archives have one record per hour, day or
// calendar month: an interval between the first and the last record that has
// no record is a gap (the meter was off, or that range was never read).
// The free-interval archive's period can change on the meter and is not kept
// with its records, and a log's entries are slots of the meter's ring that may
// be empty (the history keeps no empty slot): for these the history cannot
// tell a missing record, and no gaps are given.
struct Coverage {
    int archive = 0;
    int64_t records = 0;
    // Keys of the first and last record: record times (archives 0-3) or entry numbers (logs).
    int64_t first = 0, last = 0;
    bool gaps_known = false;  // hourly, daily, monthly
    int64_t missing = 0;      // intervals missing between the first and the last record
    std::vector<Gap> gaps;    // in time order
};

class Store {
public:
    // "" = default SQLite file in QStandardPaths::AppDataLocation; a path = SQLite file;
    // "postgresql://user[:password]@host[:port]/db[?host=/socket/dir]" = PostgreSQL
    // through QPSQL (a password missing from the URL comes from PGPASSWORD or
    // ~/.pgpass, as libpq finds it). Null with `error` set on failure.
    static std::unique_ptr<Store> open(const QString &location, QString *error, Access access = Access::write,
                                       bool *missing = nullptr);
    // The default SQLite file.
    static QString default_file();
    // A location fit for messages: of a URL's user-info only the user name is shown.
    static QString display_location(const QString &location);

    // The label last stored under for this port and address; nothing when
    // none is remembered for them.
    std::optional<QString> remembered_label(const QString &port, int address, QString *error);
    // The label offered for a meter not yet in the history: "name @ address",
    // or with the port added when that label belongs to a meter on another port.
    QString default_label(const QString &name, int address, const QString &port, QString *error);

    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Stores the records of one read in one transaction, under meter.label
    // (the meter's name, address and port are kept as its attributes, and the
    // label is remembered for the port and address); returns how many were
    // new, how many were already there with the same cells, how many differed
    // from the stored ones (kept as conflicts). `conflict_keys`, when given,
    // receives the keys of the records that differed.
    struct Added {
        int added = 0, same = 0, conflicts = 0;
    };
    Added add(const MeterKey &meter, const std::vector<Record> &records, QString *error,
              std::vector<int64_t> *conflict_keys = nullptr);

    // Volumes of `channel` (1-4) of interval archive `archive` (0 hourly, 1
    // daily, 2 monthly) with record times in [from, to), summed per day or per
    // month, in time order; periods without records are left out.
    std::vector<Total> totals(const MeterKey &meter, int archive, int channel, QDateTime from, QDateTime to,
                              Period period, QString *error);

    // The stored records of `archive` with keys in [from, to] (record times,
    // seconds since 01/01/70, or entry numbers), in key order: the first
    // version read of each.
    std::vector<Record> records(const MeterKey &meter, int archive, int64_t from, int64_t to, QString *error);
    // The conflicts of those records, in key order, then in the order found.
    std::vector<Conflict> conflicts(const MeterKey &meter, int archive, int64_t from, int64_t to, QString *error);
    // Every meter with stored records, by label.
    std::vector<MeterKey> meters(QString *error);
    // What the history holds of each archive of the meter with the label
    // meter.label, by archive number; archives without records are left out.
    std::vector<Coverage> coverage(const MeterKey &meter, QString *error);
    // The largest key stored for the meter labelled `label` in `archive`
    // (its newest record time, or its last entry number for a log); nothing
    // when none is stored, or on an error (`error` set).
    std::optional<int64_t> last_key(const QString &label, int archive, QString *error);

    // "QSQLITE" or "QPSQL".
    QString driver() const;

private:
    struct Impl;
    explicit Store(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace history
