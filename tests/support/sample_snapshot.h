// A hand-made configuration snapshot of a two-channel meter: entries of four
// pages, given out of notebook order and with groups interleaved, as a reader
// that follows the pages' write orders may give them.
#pragma once

#include "meter_config/snapshot.h"

#include <QDateTime>

// Builds one fixed snapshot in memory, with no device or file behind it. sample_snapshot() fills
// in the meter's own data, then lists the entries through sample_entry(), which stores its
// arguments as given and does not check that text and words agree. Each call returns a fresh
// value, so a test may change its copy freely.
inline meter_config::Entry sample_entry(const QString &key, const QString &page, const QString &group,
                                        const QString &caption, const QString &text, QVector<quint16> words,
                                        int reference)
{
    meter_config::Entry e;
    e.key = key;
    e.page = page;
    e.group = group;
    e.caption = caption;
    e.text = text;
    e.words = std::move(words);
    e.reference = reference;
    return e;
}

// The meter's data and the entries repeat some facts with nothing to tie them together: address 5
// and baud 19200 stand in both, and two channels match the groups of the pipe entries. Change both
// places at once.
inline meter_config::Snapshot sample_snapshot()
{
    meter_config::Snapshot s;
    s.program_version = QStringLiteral("2.6.4");
    s.meter.name = QStringLiteral("КЕТРАН <Котельная №2>");
    s.meter.channels = 2;
    s.meter.type = 0;
    s.meter.configuration = 0;
    s.meter.type_text = QStringLiteral("Многоканальный");
    s.meter.configuration_text = QStringLiteral("1 канал 1 луч");
    s.meter.address = 5;
    s.meter.baud = 19200;
    // A fixed instant in UTC, independent of the clock and time zone of the machine running the
    // test.
    s.read_at = QDateTime(QDate(2026, 12, 15), QTime(9, 41, 7), Qt::UTC);
    const QString par = QStringLiteral("Параметры"), per = QStringLiteral("Периферия"),
                  sys = QStringLiteral("Сист. настр."), cur = QStringLiteral("Токовые выходы");
    // Words go high half first: 0x435B, 0x0000 is the 32-bit float 0x435B0000, or 219.0, and {0,
    // 5} is the integer 5. The baud entry holds 4, not the rate its text shows. The system entries
    // have an empty group and the last entry an empty text, so code that walks the list meets both
    // cases.
    s.entries = {
        sample_entry(QStringLiteral("parameters/diameter/1"), par, QStringLiteral("Канал 1"),
                     QStringLiteral("Диаметр трубы, мм"), QStringLiteral("219.000"), {0x435B, 0x0000}, 400101),
        sample_entry(QStringLiteral("parameters/diameter/2"), par, QStringLiteral("Канал 2"),
                     QStringLiteral("Диаметр трубы, мм"), QStringLiteral("108.000"), {0x42D8, 0x0000}, 400201),
        sample_entry(QStringLiteral("parameters/material/1"), par, QStringLiteral("Канал 1"),
                     QStringLiteral("Материал трубы"), QStringLiteral("Сталь"), {0, 1}, 400103),
        sample_entry(QStringLiteral("parameters/material/2"), par, QStringLiteral("Канал 2"),
                     QStringLiteral("Материал трубы"), QStringLiteral("Чугун"), {0, 2}, 400203),
        sample_entry(QStringLiteral("periphery/type/1"), per, QStringLiteral("Выход №1"), QStringLiteral("Тип выхода"),
                     QStringLiteral("Частотный"), {0, 1}, 400301),
        sample_entry(QStringLiteral("periphery/weight/1"), per, QStringLiteral("Выход №1"),
                     QStringLiteral("Вес импульса, л/имп"), QStringLiteral("10.000"), {0x4120, 0}, 400303),
        sample_entry(QStringLiteral("system/baud"), sys, QString(), QStringLiteral("Скорость обмена, бит/с"),
                     QStringLiteral("19200"), {0, 4}, 400010),
        sample_entry(QStringLiteral("system/address"), sys, QString(), QStringLiteral("Адрес прибора"),
                     QStringLiteral("5"), {0, 5}, 400011),
        sample_entry(QStringLiteral("current/low/1"), cur, QStringLiteral("Токовый выход 1"),
                     QStringLiteral("Нижняя граница, м³/ч"), QString(), {0, 0}, 400501),
    };
    return s;
}
