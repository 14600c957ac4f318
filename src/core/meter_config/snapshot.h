#pragma once
// A meter's configuration: every setting the pages write, read as one
// snapshot (page, group, caption, text and raw words per entry), so that it
// can be saved, compared with another snapshot and written back.

#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>
#include <vector>

namespace meter_config {

struct Entry {
    QString key;             // stable, unique: "<area>/<quantity>[/<channel|output|doser>]"
    QString page;            // tab caption as the window shows it ("Параметры", "Периферия", ...)
    QString group;           // "Канал 1", "Выход №3", "Дозатор 2", or empty
    QString caption;         // as the page labels the field
    QString text;            // value as the page shows it
    QVector<quint16> words;  // raw register words as read
    int reference = 0;       // register reference, e.g. 400375
};

struct Identity {
    QString name;
    int channels = 0;
    int type = 0;
    int configuration = 0;
    QString type_text;
    QString configuration_text;
    int address = 1;
    int baud = 0;
};

struct Snapshot {
    int format_version = 1;
    QString program_version;
    Identity meter;
    QDateTime read_at;
    std::vector<Entry> entries;
};

struct Difference {
    QString key;
    std::optional<Entry> before;  // absent: the entry is only in the second snapshot
    std::optional<Entry> after;   // absent: the entry is only in the first snapshot
};

// Entries whose raw words differ or that only one of the snapshots has, in the
// order of `a` followed by the entries only `b` has.
std::vector<Difference> compare(const Snapshot &a, const Snapshot &b);

}  // namespace meter_config
