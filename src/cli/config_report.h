// ketran-cli config report FILE.pdf: the meter's configuration read now, as
// the commissioning report the window prints. The PDF is made by
// c_files/report.so, loaded only for this command: ketran-cli itself links no
// GUI library.
#pragma once

#include "maps/connection.h"
#include "options.h"

#include <QString>

#include <optional>

namespace cli {

// Why a file cannot be written to `path` (its folder is missing, it names a
// folder); none when it can. Checked before the link opens. `what` names the
// file in the message ("файла отчёта").
std::optional<QString> target_problem(const QString &path, const QString &what);

// Reads the configuration over the open link and writes the report: the exit code.
int config_report(const Options &options, const connection::Identity &identity);

}  // namespace cli
