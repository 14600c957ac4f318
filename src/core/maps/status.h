// Register map of "Состояние": the abnormal-situation flag words of channels
// 1-4, the names of their bits and which channels a pass reads.
#pragma once

#include "maps/live_channels.h"

#include <QStringList>

#include <vector>

namespace status {

// Row labels by bit number 0-14 (bit 15 is not shown).
const QStringList &indicator_texts();
using ::f_max_reg;  // flag word registers of channels 1-4
inline constexpr int flags_shown = 15;

// Channels whose words a pass reads.
std::vector<int> channels_read();

// Names of the bits set in a flag word, bit 0 first (bit 15 is not named).
QStringList set_flag_names(int word);

}  // namespace status
