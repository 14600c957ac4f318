// CSV files of archive lines: UTF-8 without a byte-order mark, ";" between
// fields, CR LF after every line, a field quoted only when it holds ";", a
// double quote, CR or LF (inner quotes doubled).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace archive {

// The whole file: the header line, then one line per saved line.
QByteArray csv_bytes(const QStringList &header, const std::vector<QStringList> &lines);

// Writes the file whole or not at all: the text goes to a temporary file in
// the same folder, which replaces `path` only once completely written. On
// failure any file already at `path` is left as it was. False on failure.
bool save_csv(const QString &path, const QStringList &header, const std::vector<QStringList> &lines);

}  // namespace archive
