/*
 * Turns the results of a command into UTF-8 bytes on stdout and its errors into lines on stderr.
 * Printer gathers text, CSV lines or JSON lines in one pending string, and print() or the
 * destructor hands it to stdout in a single flushed write. JsonLine puts its object together from
 * values that are already serialized, because a QJsonObject would sort the keys and drop the
 * trailing zeros of a number.
 */
#include "output.h"

#include "archive_csv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdio>

namespace cli {

namespace {

void write_flushed(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// One value as QJsonDocument writes it inside an array, without the brackets.
QByteArray json_value(const QJsonValue &value)
{
    // QJsonDocument takes an array or an object at its top, not a bare value, so mid() cuts one
    // byte off each end: ["a"] leaves "a".
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

}  // namespace

void out(const QString &text)
{
    write_flushed(stdout, text);
}

void err(const QString &text)
{
    write_flushed(stderr, text + QLatin1Char('\n'));
}

JsonLine &JsonLine::add(const QString &key, const QJsonValue &value)
{
    fields_.append({key, json_value(value)});
    return *this;
}

JsonLine &JsonLine::add_number(const QString &key, const QString &text)
{
    // The number forms JSON allows, and only those.
    static const QRegularExpression number(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
    // A match is stored unchanged; 007, +5, .5 and nan do not match and become quoted strings.
    if (number.match(text).hasMatch())
        fields_.append({key, text.toLatin1()});
    else
        add(key, text);
    return *this;
}

QByteArray JsonLine::bytes() const
{
    QByteArray line = "{";
    for (qsizetype i = 0; i < fields_.size(); ++i) {
        if (i)
            line += ',';
        // The key still needs quoting and escaping here, while the value was serialized when it
        // was added.
        line += json_value(fields_[i].first) + ':' + fields_[i].second;
    }
    return line + '}';
}

Printer &Printer::text(const QString &text)
{
    pending_ += text;
    return *this;
}

Printer &Printer::csv(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &f : fields)
        quoted << archive::csv_field(f);
    pending_ += quoted.join(QLatin1Char(';')) + QStringLiteral("\r\n");
    return *this;
}

Printer &Printer::json(const QJsonObject &object)
{
    pending_ += QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
    return *this;
}

Printer &Printer::json(const JsonLine &line)
{
    pending_ += QString::fromUtf8(line.bytes()) + QLatin1Char('\n');
    return *this;
}

void Printer::print()
{
    // Lets the destructor follow an explicit print() without writing a second time.
    if (pending_.isEmpty())
        return;
    out(pending_);
    pending_.clear();
}

void out_json(const QJsonObject &object)
{
    // The temporary dies at the end of this statement, and its destructor does the printing.
    Printer(Format::json).json(object);
}

QString escaped(const QString &s)
{
    QString r;
    for (const QChar c : s) {
        // Controls without a short form take two hex digits: 0x1B becomes \x1b. The range from
        // 0x7F covers DEL and the C1 controls.
        const char16_t u = c.unicode();
        if (u == u'\\')
            r += QStringLiteral("\\\\");
        else if (u == u'\n')
            r += QStringLiteral("\\n");
        else if (u == u'\r')
            r += QStringLiteral("\\r");
        else if (u == u'\t')
            r += QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            r += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            r += c;
    }
    return r;
}


}  // namespace cli
