// The command line of ketran-cli: link options before the command, the
// command and its own options after it.
#pragma once

#include "maps/archives.h"
#include "maps/connection.h"
#include "output.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace cli {

// Exit codes, the same for every command (exit_codes in options.cpp says
// when each applies; --help and the README print that table).
enum Exit { done = 0, usage = 1, port_failed = 2, no_answer = 3, partial = 4, history_failed = 5, differs = 6 };

enum class Command { identify, read, archive, clock, scan, config, history_export, history_status, collect };
enum class ConfigAction { save, diff, load, report };

struct ReadOptions {
    int channel = 0;         // 0: every live channel
    double watch = 0;        // seconds between passes; 0: one pass
    int max_failures = 0;    // watch: end after this many failed passes in a row; 0: never
};

struct ArchiveOptions {
    archives::SubPage kind = archives::hourly;  // hourly ... modes (archive_kind_name)
    QString from, to;        // dd/mm/yy HH:MM:SS
    QString period = QStringLiteral("360");  // free-interval read period, s
    QString first, count;    // entry range
    QString channel;         // doser: 1-4; ns: 1-4 or "discrete"
    QString out;             // the CSV file
    bool store = false;      // archive --history: the records read go to the history too
    QString meter;           // --meter: the meter's label in the history (export: or its device name)
};

struct ClockOptions {
    bool set_now = false;
    std::optional<QString> set;  // dd/mm/yy HH:MM:SS
};

struct ScanCliOptions {
    QList<int> bauds;        // empty: every rate the meter offers
    int first_address = 1;
    int last_address = 247;
};

struct ConfigOptions {
    ConfigAction action = ConfigAction::save;
    QStringList files;     // save, load: one; diff: one (with the meter) or two
    bool dry_run = false;  // load: show what would change, write nothing
    bool yes = false;      // load: write without asking
    bool address = false;  // load: also the meter's address
    bool baud = false;     // load: also the meter's baud rate
    QStringList parts;     // load: only these pages (required for another meter's file)
    QStringList only;      // load: only these entries (keys)
    bool exit_code = false;  // diff: exit 6 when the settings differ
};

struct Options {
    connection::LinkSettings link;
    bool address_given = false;
    bool timeout_given = false;  // --timeout on the command line (scan: the probes' wait)
    std::optional<QString> history;  // --history FILE|URL; unset: the default file
    Format format = Format::text;
    Command command = Command::identify;
    ReadOptions read;
    ArchiveOptions archive;
    ClockOptions clock;
    ScanCliOptions scan;
    ConfigOptions config;
    QStringList command_args;  // collect: its own options, read by the command itself
};

// What the command line asks for: a run, a text to print on stdout (help,
// version) with exit 0, or a refusal (a message and the usage text for stderr).
struct Print {
    QString text;
};
struct Refusal {
    QString message;
    QString usage;
};
using Parsed = std::variant<Options, Print, Refusal>;

Parsed parse(const QStringList &args);

QString general_usage();
QString command_usage(Command command);
// The collect command's usage (collect_command.cpp).
QString collect_usage();

// The archive kind's name on the command line: hourly ... modes.
QString archive_kind_name(archives::SubPage kind);

// The meaning of each exit code, one line each, as --help shows it.
QString exit_code_table();

}  // namespace cli
