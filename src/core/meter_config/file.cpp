/*
 * Converts a snapshot to JSON text and back, and moves that text to and from disk. Saving builds
 * the text by hand in a fixed layout; loading parses it, checks the header, then takes the entries
 * one at a time and stops at the first problem. Each entry is matched to its catalogue item by
 * key, and its words, or its text where the two disagree, pass the range check before the entry is
 * rebuilt. A refusal carries a message and no snapshot, so a caller never receives a partly loaded
 * configuration.
 */
#include "meter_config/file.h"

#include "meter_config/catalogue.h"
#include "meter_config/reader.h"
#include "meter_config/value_rules.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

namespace meter_config {

namespace {

// Takes a JSON number with no fraction within lo..hi: 12.0 passes, while 12.5 fails because it
// truncates to 12, and the string "12" fails as no number. `out` is written only on success, so a
// failed call leaves the earlier value in place.
bool whole(const QJsonValue &v, int lo, int hi, int &out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != double(qint64(d)) || d < lo || d > hi)
        return false;
    out = int(d);
    return true;
}

Loaded refuse(const QString &message)
{
    return Loaded{std::nullopt, message};
}

// A JSON string or number as it stands in the file.
QByteArray json_value(const QJsonValue &v)
{
    // QJsonDocument holds only an array or an object at the top, so the value is wrapped in an
    // array and the two brackets are cut off again: ["ab"] gives "ab". Quoting and escaping are
    // thus left to Qt.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

}  // namespace

// Laid out for a person: the header first, one line per entry, keys in a fixed order.
QByteArray to_json(const Snapshot &s)
{
    // Built by hand because QJsonObject sorts its keys and would lose the order wanted here. The
    // name is not escaped, so it has to be a plain literal.
    auto field = [](const char *name, const QJsonValue &v) { return QByteArray("\"") + name + "\": " + json_value(v); };
    const Identity &m = s.meter;
    QByteArray out = "{\n";
    out += "  " + field("format", QString::fromLatin1(file_format_name)) + ",\n";
    out += "  " + field("format_version", s.format_version) + ",\n";
    out += "  " + field("program_version", s.program_version) + ",\n";
    out += "  " + field("read_at", s.read_at.toUTC().toString(Qt::ISODate)) + ",\n";
    out += "  \"meter\": {" + field("name", m.name) + ", " + field("channels", m.channels) + ", " +
           field("type", m.type) + ", " + field("type_text", m.type_text) + ", " +
           field("configuration", m.configuration) + ", " + field("configuration_text", m.configuration_text) + ", " +
           field("address", m.address) + ", " + field("baud", m.baud) + "},\n";
    out += "  \"entries\": [\n";
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const Entry &e = s.entries[i];
        QByteArray words;
        // The separator goes before every word but the first, giving "1, 2" for two words and
        // nothing for an empty list.
        for (int w = 0; w < e.words.size(); ++w)
            words += (w ? ", " : "") + QByteArray::number(e.words[w]);
        // JSON allows no comma after the last element, so the last entry ends with a bare newline.
        out += "    {" + field("key", e.key) + ", " + field("page", e.page) + ", " + field("group", e.group) + ", " +
               field("caption", e.caption) + ", " + field("text", e.text) + ", \"words\": [" + words + "], " +
               field("reference", e.reference) + "}" + (i + 1 < s.entries.size() ? ",\n" : "\n");
    }
    out += "  ]\n}\n";
    return out;
}

Loaded from_json(const QByteArray &json)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        const int line = json.left(parse.offset).count('\n') + 1;
        return refuse(QStringLiteral("Файл повреждён: %1 (строка %2)").arg(parse.errorString()).arg(line));
    }
    if (!doc.isObject() || doc.object().value(QStringLiteral("format")).toString() != QLatin1String(file_format_name))
        return refuse(QStringLiteral("Файл не является файлом конфигурации прибора"));
    const QJsonObject root = doc.object();
    int version = 0;
    // An absent version is not a number, so it is refused here along with 0 and fractions.
    if (!whole(root.value(QStringLiteral("format_version")), 1, 1 << 30, version))
        return refuse(QStringLiteral("Файл повреждён: неверная версия формата"));
    if (version > file_format_version)
        return refuse(QStringLiteral("Файл записан более новой версией программы (формат %1), "
                                     "эта версия читает формат %2")
                          .arg(version)
                          .arg(file_format_version));

    Snapshot s;
    s.format_version = version;
    s.program_version = root.value(QStringLiteral("program_version")).toString();
    const QJsonObject m = root.value(QStringLiteral("meter")).toObject();
    Identity &id = s.meter;
    id.name = m.value(QStringLiteral("name")).toString();
    id.type_text = m.value(QStringLiteral("type_text")).toString();
    id.configuration_text = m.value(QStringLiteral("configuration_text")).toString();
    // These three are required because shape_of() starts from them.
    if (!whole(m.value(QStringLiteral("channels")), 0, 255, id.channels) ||
        !whole(m.value(QStringLiteral("type")), 0, 255, id.type) ||
        !whole(m.value(QStringLiteral("configuration")), 0, 255, id.configuration))
        return refuse(QStringLiteral("Файл повреждён: нет сведений о приборе (каналы, тип, конфигурация)"));
    // The results are ignored on purpose: a missing or odd address or baud rate does not refuse
    // the file, and the field keeps its initial value.
    whole(m.value(QStringLiteral("address")), 0, 255, id.address);
    whole(m.value(QStringLiteral("baud")), 0, 1 << 30, id.baud);
    // A missing or unreadable date gives an invalid QDateTime and does not refuse the file.
    s.read_at = QDateTime::fromString(root.value(QStringLiteral("read_at")).toString(), Qt::ISODate);

    const QJsonValue entries = root.value(QStringLiteral("entries"));
    if (!entries.isArray())
        return refuse(QStringLiteral("Файл повреждён: нет списка настроек"));
    QSet<QString> seen;
    int n = 0;
    for (const QJsonValue &v : entries.toArray()) {
        // Counted from 1, to point at an entry that has no key to be named by.
        ++n;
        const QJsonObject o = v.toObject();
        const QString key = o.value(QStringLiteral("key")).toString();
        if (!v.isObject() || key.isEmpty())
            return refuse(QStringLiteral("Файл повреждён: запись %1 без ключа").arg(n));
        // The lookup covers the items of any meter, not just those in the catalogue of the meter
        // this file describes.
        const Item *item = find_item(key);
        if (!item)
            return refuse(QStringLiteral("Файл содержит неизвестную настройку: %1").arg(key));
        if (seen.contains(key))
            return refuse(QStringLiteral("Файл повреждён: настройка %1 записана дважды").arg(key));
        seen.insert(key);
        // Messages name the setting from the catalogue, so page, group or caption text altered in
        // the file has no effect on them.
        const QString where = place_of(*item);
        QVector<quint16> words;
        const QJsonValue wv = o.value(QStringLiteral("words"));
        if (!wv.isArray())
            return refuse(QStringLiteral("Файл повреждён: нет слов регистров у настройки «%1»").arg(where));
        for (const QJsonValue &w : wv.toArray()) {
            int x = 0;
            // The limits make the narrowing to quint16 below lossless.
            if (!whole(w, 0, 65535, x))
                return refuse(QStringLiteral("Файл повреждён: неверное слово регистра у настройки «%1»").arg(where));
            words.append(quint16(x));
        }
        // Must come before text_of() and range_problem(), which interpret the words as a value of
        // this item.
        if (words.size() != item->width())
            return refuse(QStringLiteral("Файл повреждён: у настройки «%1» %2 слов(а) регистров вместо %3")
                              .arg(where)
                              .arg(words.size())
                              .arg(item->width()));
        const QJsonValue tv = o.value(QStringLiteral("text"));
        if (!tv.isString())
            return refuse(QStringLiteral("Файл повреждён: нет значения у настройки «%1»").arg(where));
        const QString text = tv.toString();
        // While the text still matches, the words are kept as they stand and never pass through
        // text, so no digits can be lost in parsing.
        if (text != text_of(*item, words)) {
            // Edited by hand: the text is the value.
            const auto typed = words_of(*item, text);
            if (!typed)
                return refuse(QStringLiteral("Недопустимое значение настройки «%1»: %2").arg(where, text));
            words = *typed;
        }
        // Applied to both sources, the stored words and those parsed from edited text.
        if (const auto problem = range_problem(*item, words))
            return refuse(QStringLiteral("Недопустимое значение настройки «%1»: %2 (%3)")
                              .arg(where, text_of(*item, words), *problem));
        // make_entry() derives the text, page, group, caption and reference afresh, so the entry
        // agrees with its final words whatever the file said.
        s.entries.push_back(make_entry(*item, normalised(*item, words)));
    }
    return Loaded{std::move(s), QString()};
}

std::optional<QString> save_file(const Snapshot &snapshot, const QString &path)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("Не удалось создать файл %1: %2").arg(path, f.errorString());
    const QByteArray bytes = to_json(snapshot);
    // commit() runs only after every byte was accepted. On either failure QSaveFile drops its
    // temporary file and an existing file at `path` keeps its old content.
    if (f.write(bytes) != bytes.size() || !f.commit())
        return QStringLiteral("Не удалось записать файл %1: %2").arg(path, f.errorString());
    return std::nullopt;
}

Loaded load_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("Не удалось открыть файл %1: %2").arg(path, f.errorString()));
    // A configuration is a few hundred entries; anything far larger is no such file.
    if (f.size() > 16 * 1024 * 1024)
        return refuse(QStringLiteral("Файл не является файлом конфигурации прибора"));
    // Read only after the size check, so an oversized file is never pulled into memory.
    return from_json(f.readAll());
}

}  // namespace meter_config
