#pragma once
// The configuration file: JSON, one entry per setting, with the format
// version, the program version, the meter's identity and the date read.
//
// A file is checked whole before anything uses it: damaged JSON, another
// program's file, a newer format, an unknown or repeated entry, words that
// do not fit their setting, or a value out of its setting's range refuse the
// file with one clear message. An entry's text is what a person edits: when
// it no longer matches the words, the text is taken (as the page would take
// it) and must be a valid value.

#include "meter_config/snapshot.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace meter_config {

inline constexpr int file_format_version = 1;
inline constexpr const char *file_format_name = "ketran-monitor/meter-configuration";

QByteArray to_json(const Snapshot &snapshot);

struct Loaded {
    std::optional<Snapshot> snapshot;
    QString error;  // why the file was refused
};

Loaded from_json(const QByteArray &json);

// Writes the file whole or not at all (a temporary file renamed into place);
// an error text, or none.
std::optional<QString> save_file(const Snapshot &snapshot, const QString &path);
Loaded load_file(const QString &path);

}  // namespace meter_config
