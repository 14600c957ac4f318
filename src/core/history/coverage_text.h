// How the history's coverage of a meter's archives is shown: the archive's
// name as the archives page calls it, its keys, the unit of its gaps. Shared
// by ketran-cli's "history status" and the archives page's "История".
#pragma once

#include "store.h"

#include <QString>

namespace history {

// "Часовой", "Суточный", "Месячный", "Произвольный", "Дозатор №1"-"№4",
// "НС Канал 1"-"4", "НС Дискр. выход", "Отказов", "Смен режима".
QString archive_title(int archive);
// The archive as ketran-cli's archive command names it: the kind (hourly,
// daily, monthly, free, doser, ns, failures, modes) and, for the doser and НС
// logs, the channel ("1"-"4", "discrete"; empty for the others).
QString archive_kind(int archive);
QString archive_channel(int archive);
// A record's key: its time "dd/mm/yy HH:MM:SS" (archives 0-3) or its entry number.
QString key_text(int archive, int64_t key);
// The unit of an archive's intervals: "ч", "сут", "мес" (empty for the others).
QString interval_unit(int archive);
// One gap: its first missing interval's start, and "- " the last one's when
// more than one interval is missing.
QString gap_text(int archive, const Gap &gap);

}  // namespace history
