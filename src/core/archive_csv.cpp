/*
 * Builds archive tables as CSV, saves them, and counts the records of such a file. The whole-file
 * and the line-by-line route both go through append_line, so they quote and end lines alike. Both
 * save through QSaveFile, which touches the target path only at commit(). CsvFileWriter remembers
 * its first failure in ok_: later lines are then ignored and commit() refuses.
 */
#include "archive_csv.h"

#include <QFile>
#include <QSaveFile>

namespace archive {

namespace {

void append_field(QByteArray &out, const QString &field)
{
    out += csv_field(field).toUtf8();
}

void append_line(QByteArray &out, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            out += ';';
        append_field(out, fields[i]);
    }
    out += "\r\n";
}

}  // namespace

QString csv_field(const QString &field)
{
    if (!field.contains(QLatin1Char(';')) && !field.contains(QLatin1Char('"')) && !field.contains(QLatin1Char('\r')) &&
        !field.contains(QLatin1Char('\n')))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray csv_bytes(const QStringList &header, const std::vector<QStringList> &lines)
{
    QByteArray out;
    append_line(out, header);
    for (const QStringList &line : lines)
        append_line(out, line);
    return out;
}

bool save_csv(const QString &path, const QStringList &header, const std::vector<QStringList> &lines)
{
    QSaveFile file(path);
    // With the fallback off, open() fails where the folder allows no temporary file, instead of
    // writing straight over the target.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = csv_bytes(header, lines);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

CsvFileWriter::CsvFileWriter(const QString &path, const QStringList &header) : file_(std::make_unique<QSaveFile>(path))
{
    file_->setDirectWriteFallback(false);
    ok_ = file_->open(QIODevice::WriteOnly);
    if (ok_)
        add_line(header);
}

CsvFileWriter::~CsvFileWriter()
{
    // A successful commit() has closed the file, so one still open here was abandoned or failed.
    if (file_->isOpen())
        file_->cancelWriting();
}

void CsvFileWriter::add_line(const QStringList &fields)
{
    if (!ok_)
        return;
    QByteArray bytes;
    append_line(bytes, fields);
    ok_ = file_->write(bytes) == bytes.size();
}

bool CsvFileWriter::commit()
{
    if (!ok_) {
        if (file_->isOpen())
            file_->cancelWriting();
        return false;
    }
    return file_->commit();
}

int64_t records_in_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int64_t lines = 0;
    // A doubled quote inside a field flips this twice and so changes nothing. It lives outside the
    // loop because a quoted field may span two chunks.
    bool quoted = false;
    // Starting with a line end makes an empty file count no lines at all.
    char last = '\n';
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 16);
        for (const char c : chunk) {
            if (c == '"')
                quoted = !quoted;
            else if (c == '\n' && !quoted)
                ++lines;
        }
        if (!chunk.isEmpty())
            last = chunk.back();
    }
    if (last != '\n')
        ++lines;  // a last line without its line end
    return lines > 0 ? lines - 1 : 0;
}

}  // namespace archive
