// The history's records as the lines of a read: what the window's "Сохранить
// архив" would write after reading the same range from the meter.
#pragma once

#include "maps/archives.h"
#include "store.h"

#include <optional>

namespace history {

// Lines (line number first) for the read `job`: by date, request k gets line
// number k + 1 and the stored record whose interval holds the request time
// (an interval without a stored record gives no line, on the free-interval
// archive a line of "Архивная запись отсутствует" as the meter's empty slot
// does); by entry number, entry e gets line number e - first + 1. Nothing on
// a database error.
std::optional<std::vector<QStringList>> export_lines(Store &store, const MeterKey &meter, const archives::ReadJob &job,
                                                     QString *error);

}  // namespace history
