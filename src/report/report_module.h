// The run-time entry of c_files/report.so, the commissioning report for a
// program that links no GUI library (ketran-cli). Declarations only: the
// caller needs no Qt GUI header to use it.
#pragma once

#include "meter_config/snapshot.h"

// Name of the exported function.
#define KETRAN_REPORT_ENTRY "ketran_write_report"

// Writes the report of `snapshot` to `path` (UTF-8) as PDF. `version` is the
// caller's program version and the two sizes its Snapshot and Entry sizes: a
// module from another build is refused (the types must match). Runs a
// QGuiApplication on the offscreen platform for the fonts when the caller has
// no application object. 0 done; otherwise -1 with the reason (UTF-8) in
// `error`, cut to `error_size` bytes with its terminating zero.
extern "C" typedef int (*ketran_write_report_fn)(const char *version, unsigned snapshot_size, unsigned entry_size,
                                                 const meter_config::Snapshot *snapshot, const char *path, char *error,
                                                 int error_size);
