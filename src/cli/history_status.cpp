// ketran-cli history status: what the archive history holds, one line per
// meter and archive (first and last record, the count, the gaps), from the
// database alone.
#include "commands.h"
#include "output.h"

#include "history/coverage_text.h"
#include "history/store.h"

#include "archive_csv.h"

#include <QJsonArray>

namespace cli {

// Named, not anonymous: the program's sources are compiled together in one unit.
namespace status_output {

// At most this many gaps are listed on a text line; the rest are counted.
constexpr int gaps_listed = 10;

// The line is built in two steps: the range and the record count first, then a clause about gaps
// when they are known. The label goes through escaped() here, while the CSV and JSON builders pass
// it on as it is.
QString text_line(const QString &label, const history::Coverage &c)
{
    const QString range = history::key_text(c.archive, c.first) + QStringLiteral(" - ") +
                          history::key_text(c.archive, c.last);
    // Archives numbered above 3 are keyed by plain numbers, so their range gets a № prefix;
    // json_line draws the same border at 3.
    QString line = QStringLiteral("%1: %2 %3%4, записей %5")
                       .arg(escaped(label), history::archive_title(c.archive),
                            c.archive > 3 ? QStringLiteral("№ ") : QString(), range)
                       .arg(c.records);
    // When gaps_known is false neither clause is added: the line makes no claim about gaps, which
    // differs from saying there are none.
    if (c.gaps_known && c.missing == 0)
        line += QStringLiteral(", пропусков нет");
    if (c.gaps_known && c.missing > 0) {
        QStringList gaps;
        for (const history::Gap &gap : c.gaps) {
            // The check runs before a gap is added, so with 12 gaps ten are listed and the tail
            // counts the other 2, while exactly 10 gaps get no tail.
            if (gaps.size() == gaps_listed) {
                gaps << QStringLiteral("… ещё %1").arg(c.gaps.size() - gaps_listed);
                break;
            }
            gaps << history::gap_text(c.archive, gap);
        }
        line += QStringLiteral(", пропущено %1 %2: %3")
                    .arg(c.missing)
                    .arg(history::interval_unit(c.archive), gaps.join(QStringLiteral(", ")));
    }
    return line + QLatin1Char('\n');
}

// The order here must match csv_fields value for value, because the header and the rows reach the
// printer separately.
const QStringList csv_columns{QStringLiteral("meter"),   QStringLiteral("archive"), QStringLiteral("title"),
                              QStringLiteral("kind"),    QStringLiteral("channel"), QStringLiteral("first"),
                              QStringLiteral("last"),    QStringLiteral("records"), QStringLiteral("missing"),
                              QStringLiteral("unit"),    QStringLiteral("gaps")};

// Unlike the text line, this one lists the gaps without a limit, joined by commas inside the last
// field. An unknown number of missing records gives an empty field, so that it cannot be read as
// 0.
QStringList csv_fields(const QString &label, const history::Coverage &c)
{
    QStringList gaps;
    for (const history::Gap &gap : c.gaps)
        gaps << history::gap_text(c.archive, gap);
    return {label, QString::number(c.archive), history::archive_title(c.archive),
                    history::archive_kind(c.archive), history::archive_channel(c.archive),
                    history::key_text(c.archive, c.first), history::key_text(c.archive, c.last),
                    QString::number(c.records), c.gaps_known ? QString::number(c.missing) : QString(),
                    history::interval_unit(c.archive), gaps.join(QStringLiteral(", "))};
}

// Unknown gaps are written as a null "missing", with "unit" and "gaps" left out; known gaps with
// none found give 0 and an empty array. A script can tell the two cases apart by the null.
QJsonObject json_line(const QString &label, const history::Coverage &c)
{
    // Keys of archives 1 to 3 are written as their readable text, the others as JSON numbers, so
    // the type of "first" and "last" depends on the archive.
    auto key = [&](int64_t k) { return c.archive <= 3 ? QJsonValue(history::key_text(c.archive, k)) : QJsonValue(qint64(k)); };
    QJsonObject o{{QStringLiteral("meter"), label},
                  {QStringLiteral("archive"), c.archive},
                  {QStringLiteral("title"), history::archive_title(c.archive)},
                  {QStringLiteral("kind"), history::archive_kind(c.archive)},
                  {QStringLiteral("first"), key(c.first)},
                  {QStringLiteral("last"), key(c.last)},
                  {QStringLiteral("records"), qint64(c.records)},
                  {QStringLiteral("missing"), c.gaps_known ? QJsonValue(qint64(c.missing)) : QJsonValue()}};
    // The key is absent, not empty, for an archive without a channel.
    if (!history::archive_channel(c.archive).isEmpty())
        o.insert(QStringLiteral("channel"), history::archive_channel(c.archive));
    if (c.gaps_known) {
        QJsonArray gaps;
        for (const history::Gap &gap : c.gaps)
            gaps.append(QJsonObject{{QStringLiteral("first"), key(gap.first)},
                                    {QStringLiteral("last"), key(gap.last)},
                                    {QStringLiteral("missing"), qint64(gap.missing)}});
        o.insert(QStringLiteral("unit"), history::interval_unit(c.archive));
        o.insert(QStringLiteral("gaps"), gaps);
    }
    return o;
}

}  // namespace status_output

using namespace status_output;

// Prints the summary after the prefix, then the details separately if the error has them. It
// returns history_failed, so a caller can report and leave in one statement.
int history_read_failed(const QString &prefix, const QString &error)
{
    err(prefix + history::error_summary(error));
    if (!history::error_details(error).isEmpty())
        err(history::error_details(error));
    return history_failed;
}

// Opens the history for reading and fills known with its meters. A null result means the reason
// has already been printed, so the caller just returns its exit code; known is meant for use only
// with a non-null result.
std::unique_ptr<history::Store> open_history_to_read(const Options &o, std::vector<history::MeterKey> &known)
{
    const QString location = o.history.value_or(QString());
    QString error;
    bool missing = false;
    std::unique_ptr<history::Store> store = history::Store::open(location, &error, history::Access::read, &missing);
    // A history that does not exist has a ready message, printed unchanged; other failures get the
    // location in front and are split into summary and details.
    if (!store) {
        if (missing)
            err(error);
        else
            history_read_failed(
                QStringLiteral("История не открывается (%1): ").arg(history::Store::display_location(location)), error);
        return nullptr;
    }
    // An empty list is a valid answer, so failure is recognised by the error text and not by the
    // number of meters.
    known = store->meters(&error);
    if (!error.isEmpty()) {
        history_read_failed(QStringLiteral("Ошибка чтения истории: "), error);
        return nullptr;
    }
    return store;
}

// An exact label match wins, and the address option is then ignored. Otherwise meters are taken by
// name, narrowed by an address if one was given: with two meters named A at addresses 1 and 2,
// asking for A picks both, and adding --address 2 leaves the second.
std::vector<history::MeterKey> picked_meters(const Options &o, const std::vector<history::MeterKey> &known)
{
    std::vector<history::MeterKey> meters;
    for (const history::MeterKey &m : known)
        if (m.label == o.archive.meter)
            meters.push_back(m);
    if (meters.empty())
        for (const history::MeterKey &m : known)
            if ((o.archive.meter.isEmpty() || m.name == o.archive.meter) &&
                (!o.address_given || m.address == o.link.address))
                meters.push_back(m);
    return meters;
}

int history_status(const Options &o)
{
    std::vector<history::MeterKey> known;
    const std::unique_ptr<history::Store> store = open_history_to_read(o, known);
    if (!store)
        return history_failed;
    QString error;
    const std::vector<history::MeterKey> meters = picked_meters(o, known);
    // Only a meter asked for by name and not found is a wrong call. An empty history, or an
    // address that matches nothing, goes on to print no rows and ends with done.
    if (meters.empty() && !o.archive.meter.isEmpty()) {
        QStringList all;
        for (const history::MeterKey &m : known)
            all << QStringLiteral("\"%1\"").arg(escaped(m.label));
        err(QStringLiteral("В истории нет записей прибора \"%1\"; в ней: %2")
                .arg(escaped(o.archive.meter),
                     all.isEmpty() ? QStringLiteral("ничего") : all.join(QStringLiteral(", "))));
        return usage;
    }
    Printer printer(o.format);
    // The header goes out before the loop, so CSV output has it even when no meter follows.
    if (o.format == Format::csv)
        printer.csv(csv_columns);
    for (const history::MeterKey &meter : meters) {
        // An error at a later meter ends the command with history_failed, although rows of earlier
        // meters have already gone to the printer.
        const std::vector<history::Coverage> archives = store->coverage(meter, &error);
        if (!error.isEmpty())
            return history_read_failed(QStringLiteral("Ошибка чтения истории: "), error);
        for (const history::Coverage &c : archives) {
            switch (o.format) {
            case Format::text:
                printer.text(text_line(meter.label, c));
                break;
            case Format::csv:
                printer.csv(csv_fields(meter.label, c));
                break;
            case Format::json:
                printer.json(json_line(meter.label, c));
                break;
            }
        }
    }
    return done;
}

}  // namespace cli
