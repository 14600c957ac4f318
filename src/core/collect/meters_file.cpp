/*
 * Turns the JSON list of meters into MeterEntry values, or into one message that says where the
 * first error is. The text is parsed as a whole, then each entry passes through checks for unknown
 * names, label, port, link settings and archives, in that order. An absent optional field keeps
 * the default of MeterEntry, and a wrong one ends the read at once, so a caller never gets a
 * partial list. The set of labels is the only state carried from one entry to the next.
 */
#include "collect/meters_file.h"

#include "config.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace collect {

namespace {

// A name outside this list is an error, so a misspelled optional field cannot silently leave its
// default in force. A new field must be added here as well as parsed below.
const QStringList known_fields{QStringLiteral("label"),   QStringLiteral("port"),         QStringLiteral("address"),
                               QStringLiteral("baud"),    QStringLiteral("parity"),       QStringLiteral("timeout"),
                               QStringLiteral("byte_timeout"), QStringLiteral("attempts"), QStringLiteral("archives")};

// A whole number of a JSON value within [lo, hi].
std::optional<int> whole(const QJsonValue &v, int lo, int hi)
{
    // A number written as text, such as "5", is refused rather than converted.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The range is checked on the double, before the cast, because casting a value that int cannot
    // hold is undefined. With limits 1 and 247, 5.0 gives 5, 5.5 fails as its floor is 5, and 248
    // fails the upper limit.
    if (d != std::floor(d) || d < lo || d > hi)
        return std::nullopt;
    return static_cast<int>(d);
}

// Renders a rejected value for an error message, whatever its JSON type.
QString shown(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble());
    // QJsonDocument takes only an array or object at the top, so the value is wrapped in an array
    // and the brackets are cut off again: true becomes [true], 6 bytes, and the middle 4 are kept.
    QJsonArray a{v};
    const QByteArray text = QJsonDocument(a).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

}  // namespace

std::variant<std::vector<MeterEntry>, QString> read_meters_file(const QString &path)
{
    const QString file_text = QStringLiteral("Файл приборов %1: ").arg(path);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return file_text + QStringLiteral("не открывается");
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        return file_text + QStringLiteral("неверный JSON (%1, позиция %2)")
                               .arg(parse_error.errorString())
                               .arg(parse_error.offset);
    // value() gives an undefined value for an absent key, which is not an array, so a missing list
    // and one of the wrong type end here alike.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("meters")).isArray())
        return file_text + QStringLiteral("нет списка приборов \"meters\"");
    const QJsonArray list = doc.object().value(QStringLiteral("meters")).toArray();
    if (list.isEmpty())
        return file_text + QStringLiteral("список приборов \"meters\" пуст");

    std::vector<MeterEntry> meters;
    QSet<QString> labels;
    for (qsizetype i = 0; i < list.size(); ++i) {
        // toObject() gives an empty object for any other type; that case is refused just below,
        // once the entry's number is ready for the message.
        const QJsonObject m = list.at(i).toObject();
        // Counted from 1 for the reader: the entry at index 0 is named as number 1.
        QString entry = QStringLiteral("прибор %1").arg(i + 1);
        if (!list.at(i).isObject())
            return file_text + entry + QStringLiteral(": не объект JSON");
        // The label joins the position only when it is usable, so a message about a bad label
        // still identifies its entry by number.
        if (m.value(QStringLiteral("label")).isString() && !m.value(QStringLiteral("label")).toString().trimmed().isEmpty())
            entry += QStringLiteral(" («%1»)").arg(m.value(QStringLiteral("label")).toString());
        auto wrong = [&](const QString &field, const QString &why) {
            return file_text + entry + QStringLiteral(": поле \"%1\" %2").arg(field, why);
        };
        auto bad_value = [&](const QString &field, const QString &expected) {
            // Both texts go in through one arg call, so a percent sign with a digit inside the
            // file's own value is not taken for a placeholder.
            return wrong(field, QStringLiteral("неверно: %1 (%2)").arg(shown(m.value(field)), expected));
        };
        for (auto it = m.begin(); it != m.end(); ++it)
            if (!known_fields.contains(it.key()))
                return file_text + entry + QStringLiteral(": неизвестное поле \"%1\"").arg(it.key());

        MeterEntry e;
        const QJsonValue label = m.value(QStringLiteral("label"));
        // Undefined means that the key is absent; a key present with null goes on to the type
        // check and is shown as null.
        if (label.isUndefined())
            return wrong(QStringLiteral("label"), QStringLiteral("не задано"));
        if (!label.isString() || label.toString().trimmed().isEmpty())
            return bad_value(QStringLiteral("label"), QStringLiteral("нужна непустая строка"));
        // Trimming serves only the emptiness test; the label is kept, and compared with the
        // others, exactly as written.
        e.label = label.toString();
        if (labels.contains(e.label))
            return wrong(QStringLiteral("label"), QStringLiteral("повторяет метку другого прибора"));
        labels.insert(e.label);

        const QJsonValue port = m.value(QStringLiteral("port"));
        if (port.isUndefined())
            return wrong(QStringLiteral("port"), QStringLiteral("не задано"));
        if (!port.isString() || port.toString().trimmed().isEmpty())
            return bad_value(QStringLiteral("port"),
                             QStringLiteral("нужен путь к порту, tcp://УЗЕЛ:ПОРТ или modbus-tcp://УЗЕЛ:ПОРТ"));
        e.port = port.toString();

        // A whole-number field within [lo, hi] into `target`; false when it is wrong.
        auto whole_field = [&](const QString &field, int lo, int hi, int &target) {
            // An absent field is a success that leaves the target, and so its default, untouched.
            if (!m.contains(field))
                return true;
            const auto v = whole(m.value(field), lo, hi);
            if (v)
                target = *v;
            return v.has_value();
        };
        if (!whole_field(QStringLiteral("address"), 1, 247, e.address))
            return bad_value(QStringLiteral("address"), QStringLiteral("адрес прибора 1-247"));
        if (m.contains(QStringLiteral("baud"))) {
            // The limits only bound the number; the list of rates decides. 19200 is found there as
            // text, while 19201 passes the limits and is refused by the list.
            const auto v = whole(m.value(QStringLiteral("baud")), 1, 1000000);
            if (!v || !config::rate_settings_list().contains(QString::number(*v)))
                return bad_value(QStringLiteral("baud"),
                                 QStringLiteral("скорости: %1").arg(config::rate_settings_list().join(QStringLiteral(", "))));
            e.baud = *v;
        }
        if (m.contains(QStringLiteral("parity"))) {
            // A value that is not a string reads as empty text and matches none of the three
            // letters. Past the check the text is exactly one character, so taking the first is
            // valid.
            const QString p = m.value(QStringLiteral("parity")).toString();
            if (p != QStringLiteral("N") && p != QStringLiteral("E") && p != QStringLiteral("O"))
                return bad_value(QStringLiteral("parity"), QStringLiteral("N, E или O"));
            e.parity = p.at(0).toLatin1();
        }
        for (const QString &field : {QStringLiteral("timeout"), QStringLiteral("byte_timeout")}) {
            if (!m.contains(field))
                continue;
            const QJsonValue v = m.value(field);
            // Both limits are excluded, so 0 and 10 are refused and 0.02 is accepted.
            const double s = v.toDouble(-1);
            if (!v.isDouble() || !(s > 0 && s < 10))
                return bad_value(field, QStringLiteral("секунды, больше 0 и меньше 10"));
            (field == QStringLiteral("timeout") ? e.timeout : e.byte_timeout) = s;
        }
        if (!whole_field(QStringLiteral("attempts"), 1, 100, e.attempts))
            return bad_value(QStringLiteral("attempts"), QStringLiteral("1-100"));
        if (m.contains(QStringLiteral("archives"))) {
            const QJsonValue v = m.value(QStringLiteral("archives"));
            const QString expected = QStringLiteral("список из hourly, daily, monthly, logs");
            // An empty list is refused instead of meaning the default; only an absent field
            // selects that.
            if (!v.isArray() || v.toArray().isEmpty())
                return bad_value(QStringLiteral("archives"), expected);
            for (const QJsonValue &kind : v.toArray()) {
                // One kind may stand for several archives: the logs kind expands to the numbers 4
                // to 14, eleven in all.
                std::vector<int> numbers;
                const QString k = kind.toString();
                if (k == QStringLiteral("hourly"))
                    numbers = {hourly_archive};
                else if (k == QStringLiteral("daily"))
                    numbers = {daily_archive};
                else if (k == QStringLiteral("monthly"))
                    numbers = {monthly_archive};
                else if (k == QStringLiteral("logs"))
                    for (int a = first_log_archive; a <= last_log_archive; ++a)
                        numbers.push_back(a);
                else
                    return wrong(QStringLiteral("archives"),
                                 QStringLiteral("неверно: %1 (%2)").arg(shown(kind), expected));
                // Keeps the first appearance of each number, so the reading order follows the
                // file: daily, hourly, daily gives 1, 0.
                for (int a : numbers)
                    if (std::find(e.archives.begin(), e.archives.end(), a) == e.archives.end())
                        e.archives.push_back(a);
            }
        } else {
            e.archives = {hourly_archive, daily_archive, monthly_archive};
        }
        meters.push_back(std::move(e));
    }
    return meters;
}

}  // namespace collect
