/*
 * Turns archive numbers, record keys and gaps into display text and command words. Everything
 * hangs on one numbering: 0-3 are the archives keyed by time, 4-7 the dosers, 8-12 the НС logs, 13
 * and 14 two single logs. The functions keep no state beyond constant word lists, and gap_text
 * words its ends through key_text.
 */
#include "coverage_text.h"

#include "maps/archives.h"
#include "text_values.h"

#include <QStringList>

namespace history {

QString archive_title(int archive)
{
    static const QStringList titles{QStringLiteral("Часовой"), QStringLiteral("Суточный"), QStringLiteral("Месячный"),
                                    QStringLiteral("Произвольный")};
    if (archive >= 0 && archive <= 3)
        return titles.at(archive);
    if (archive >= 4 && archive <= 7)
        return QStringLiteral("Дозатор ") + archives::all_doser_choices().at(archive - 4);
    // The offset makes 8-12 into list positions 0-4, so all_ns_choices must hold at least five
    // entries in channel order.
    if (archive >= 8 && archive <= 12)
        return QStringLiteral("НС ") + archives::all_ns_choices().at(archive - 8);
    if (archive == 13)
        return QStringLiteral("Отказов");
    if (archive == 14)
        return QStringLiteral("Смен режима");
    // A number outside 0-14 is shown as digits.
    return QString::number(archive);
}

QString archive_kind(int archive)
{
    static const QStringList kinds{QStringLiteral("hourly"), QStringLiteral("daily"), QStringLiteral("monthly"),
                                   QStringLiteral("free")};
    if (archive >= 0 && archive <= 3)
        return kinds.at(archive);
    if (archive >= 4 && archive <= 7)
        return QStringLiteral("doser");
    if (archive >= 8 && archive <= 12)
        return QStringLiteral("ns");
    return archive == 13 ? QStringLiteral("failures") : QStringLiteral("modes");
}

QString archive_channel(int archive)
{
    if (archive >= 4 && archive <= 7)
        return QString::number(archive - 3);
    // Channels count from 1: archive 10 gives "3".
    if (archive >= 8 && archive <= 11)
        return QString::number(archive - 7);
    return archive == 12 ? QStringLiteral("discrete") : QString();
}

QString key_text(int archive, int64_t key)
{
    return archive <= 3 ? unix_to_datetime_text(key) : QString::number(key);
}

QString interval_unit(int archive)
{
    static const QStringList units{QStringLiteral("ч"), QStringLiteral("сут"), QStringLiteral("мес")};
    return archive >= 0 && archive <= 2 ? units.at(archive) : QString();
}

QString gap_text(int archive, const Gap &gap)
{
    // With hourly records at 10:00 and 14:00 three are missing, so the text runs from 11:00 to
    // 13:00; a single missing interval prints one time.
    return gap.missing > 1 ? key_text(archive, gap.first) + QStringLiteral(" - ") + key_text(archive, gap.last)
                           : key_text(archive, gap.first);
}

}  // namespace history
