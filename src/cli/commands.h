// The commands of ketran-cli over the core: the link is open when a command runs.
#pragma once

#include "cancel.h"
#include "options.h"

namespace cli {

// Set from a signal handler (SIGINT, SIGTERM): the command ends at the next
// line boundary.
// Lock-free, so a signal handler may set it; it is also the cancel token of
// every register operation of the run.
extern CancelToken interrupted;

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

}  // namespace cli
