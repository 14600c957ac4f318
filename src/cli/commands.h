// The commands of ketran-cli over the core: the link is open when a command runs.
#pragma once

#include "cancel.h"
#include "options.h"

#include <atomic>
#include <memory>
#include <vector>

namespace history {
class Store;
struct MeterKey;
}

namespace cli {

// Set from a signal handler (SIGINT, SIGTERM): the command ends at the next
// line boundary.
// Lock-free, so a signal handler may set it; it is also the cancel token of
// every register operation of the run.
extern CancelToken interrupted;

// A file the command cannot write or read as asked: `message` on stderr, and
// the exit code of the table for it (usage).
int file_refused(const QString &message);
// The same for a file that could not be written: "Ошибка сохранения файла: PATH".
int file_not_written(const QString &path);

// Opens the link, runs the command, closes the link; the exit code.
int run(const Options &options);

// Opens the link as every command does: `done`, or the exit code of the
// failure with its message printed.
int open_link(const Options &options, connection::OpenResult &opened);
void close_link();

// The config command (config_command.cpp): opens the link itself when it
// needs the meter, after its files have been checked.
int config_command(const Options &options);

// The archive command and history export (archive_command.cpp). archive reads
// from the open link; `meter_name` keys the records it adds to the history.
int archive_command(const Options &options, const QString &meter_name);
int history_export(const Options &options);
// history status (history_status.cpp): what the history holds, per meter and archive.
int history_status(const Options &options);
// The history named by --history (the default file without it) opened only to
// read it (a history that is not there is never created), and the meters it
// holds in `known`. Null, with the message printed, when it is missing or
// cannot be opened or read (exit history_failed).
std::unique_ptr<history::Store> open_history_to_read(const Options &options, std::vector<history::MeterKey> &known);
// The meters of `known` that --meter picks: the one with that label, else
// those of that device name (every meter without --meter), at --address when given.
std::vector<history::MeterKey> picked_meters(const Options &options, const std::vector<history::MeterKey> &known);
// Prints a failure of the history: `prefix` and the error's summary, the
// driver's own text on the next line; returns history_failed.
int history_read_failed(const QString &prefix, const QString &error);

// The collect command (collect_command.cpp): every meter of a meters file
// into the history, each port on a link of its own.
int collect_command(const Options &options);

}  // namespace cli
