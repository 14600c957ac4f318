#include "archive_csv.h"

#include <QSaveFile>

namespace archive {

namespace {

void append_field(QByteArray &out, const QString &field)
{
    const QByteArray bytes = field.toUtf8();
    if (!bytes.contains(';') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n')) {
        out += bytes;
        return;
    }
    out += '"';
    for (char c : bytes) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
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

}  // namespace archive
