// The commissioning report of a configuration snapshot as a PDF file: the one
// way the configuration window and ketran-cli make it. The report is laid out
// by c_files/report.so (Qt GUI; src/report), found as the device link library
// is (beside the program, then in the working folder) and loaded at the first
// report, so a program that links no GUI library makes the same file.
#pragma once

#include "meter_config/snapshot.h"

#include <QString>

#include <optional>

namespace meter_config {

// Loads the report module (once per process); why it cannot be used, if so.
std::optional<QString> load_report_module();

// Writes the report of `snapshot` to `path` as PDF, whole or not at all (a
// temporary file put in place when complete); why not, if it was not written.
std::optional<QString> write_report(const Snapshot &snapshot, const QString &path);

}  // namespace meter_config
