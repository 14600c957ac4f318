// CSV files of archive lines: UTF-8 without a byte-order mark, ";" between
// fields, CR LF after every line, a field quoted only when it holds ";", a
// double quote, CR or LF (inner quotes doubled).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QSaveFile;

namespace archive {

// One field as the files hold it: as it is, or quoted when it holds ";", a
// double quote, CR or LF (inner quotes doubled).
QString csv_field(const QString &field);

// The whole file: the header line, then one line per saved line.
QByteArray csv_bytes(const QStringList &header, const std::vector<QStringList> &lines);

// Writes the file whole or not at all: the text goes to a temporary file in
// the same folder, which replaces `path` only once completely written. On
// failure any file already at `path` is left as it was. False on failure.
bool save_csv(const QString &path, const QStringList &header, const std::vector<QStringList> &lines);
// Records of a CSV archive file: its lines but the header (a line break
// inside a quoted field is no line end). 0 when it cannot be read.
int64_t records_in_file(const QString &path);

// The same file written line by line, for reads too long to hold in memory:
// the bytes go to a temporary file in the folder of `path`, which replaces
// `path` only at commit(). A writer destroyed without commit() leaves any
// file at `path` as it was. Gives exactly the bytes of csv_bytes.
class CsvFileWriter {
public:
    CsvFileWriter(const QString &path, const QStringList &header);
    ~CsvFileWriter();
    CsvFileWriter(const CsvFileWriter &) = delete;
    CsvFileWriter &operator=(const CsvFileWriter &) = delete;

    // False once opening or any write has failed.
    bool ok() const { return ok_; }
    void add_line(const QStringList &fields);
    // True when the whole file is written and in place.
    bool commit();

private:
    std::unique_ptr<QSaveFile> file_;
    bool ok_ = false;
};

}  // namespace archive
