// The values of configuration items: the text a page shows for the words
// the meter holds, the words a typed text gives, and which words an item can
// hold at all.
#pragma once

#include "meter_config/catalogue.h"

#include <QString>
#include <QVector>

#include <optional>

namespace meter_config {

// The value as the page shows it.
QString text_of(const Item &item, const QVector<quint16> &words);
// The words of a value typed as the page takes it; none for a text the page
// would not write or a value out of the item's range.
std::optional<QVector<quint16>> words_of(const Item &item, const QString &text);
// Why words are no value the item can hold; none when they are one.
std::optional<QString> range_problem(const Item &item, const QVector<quint16> &words);
// The words as the meter keeps them (a float -0 is written as 0).
QVector<quint16> normalised(const Item &item, const QVector<quint16> &words);

}  // namespace meter_config
