// What ketran-cli prints: data on stdout, one whole line per write, flushed
// at once (a reader of a pipe never sees half a line, whenever the program
// ends); errors on stderr, one line each.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace cli {

enum class Format { text, csv, json };

// Text to stdout as it is, in one write, flushed.
void out(const QString &text);
// One line to stderr (the line end added), flushed.
void err(const QString &text);
// A text from the meter or a history for the terminal: control characters
// (and the backslash that starts an escape) shown as escapes, so a device
// name or a label cannot move the cursor or change the terminal's settings.
QString escaped(const QString &text);

// One JSON object whose keys keep the order they were added in, and whose
// numbers from the meter keep their text: "12.340" is written 12.340, never
// 12.34. Strings, keys and other values are written by QJsonDocument.
class JsonLine {
public:
    JsonLine &add(const QString &key, const QJsonValue &value);
    // The meter's number text as a JSON number when it is one (as written),
    // otherwise as a string ("error", "inf").
    JsonLine &add_number(const QString &key, const QString &text);
    // The object, compact, without a line end.
    QByteArray bytes() const;

private:
    QList<std::pair<QString, QByteArray>> fields_;  // key, the value's JSON
};

// A command's data in the chosen form: text as the command words it, CSV
// lines (";" between fields, quoted as the archive files are, CRLF) or JSON
// Lines (one compact object a line). What is added is gathered and printed
// as one write: a group of lines (a pass of every channel) reaches stdout
// whole or not at all.
class Printer {
public:
    explicit Printer(Format format) : format_(format) {}
    ~Printer() { print(); }
    Printer(const Printer &) = delete;
    Printer &operator=(const Printer &) = delete;

    Format format() const { return format_; }
    Printer &text(const QString &text);
    Printer &csv(const QStringList &fields);
    Printer &json(const QJsonObject &object);
    Printer &json(const JsonLine &line);
    // Prints what was added, flushed.
    void print();

private:
    Format format_;
    QString pending_;
};

// One object as one line (JSON Lines), printed at once.
void out_json(const QJsonObject &object);

}  // namespace cli
