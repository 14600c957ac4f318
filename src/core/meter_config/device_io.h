#pragma once
// One configuration item's words to and from the meter, through the register
// layer (with its retries) or the link's clock operations.

#include "meter_config/catalogue.h"
#include "registers.h"

#include <QVector>

#include <optional>

namespace meter_config {

// The raw words the meter holds for the item; none when every attempt failed.
std::optional<QVector<quint16>> read_words(const Item &item);
// Sends the words; `rejected` for words the item cannot take (nothing sent).
WriteOutcome write_words(const Item &item, const QVector<quint16> &words);

}  // namespace meter_config
