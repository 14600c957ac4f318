/*
 * Lays a configuration snapshot out as a printable report and saves it as PDF. The work runs in
 * one chain: write_report_pdf calls report_document, which loads the rich text from report_html,
 * which takes its sections from grouped. grouped hands out pointers into the snapshot's entries,
 * not copies, so the snapshot must stay alive and unchanged while that result is in use. Text from
 * the snapshot is escaped on its way into the markup, by esc directly or through value_text and
 * identity_row.
 */
#include "commissioning_report.h"

#include <QFileInfo>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <algorithm>

namespace report {

namespace {

// The configuration pages in the window's notebook order.
const QStringList &page_order()
{
    // Compared character for character with Entry::page. A page renamed on one side alone counts
    // as unknown and is placed after these.
    static const QStringList pages{QStringLiteral("Периферия"),   QStringLiteral("Токовые выходы"),
                                   QStringLiteral("Дозатор"),     QStringLiteral("Архивы"),
                                   QStringLiteral("Калибровка"),  QStringLiteral("Параметры"),
                                   QStringLiteral("Сист. настр.")};
    return pages;
}

// Keeps text such as "Q < 5" from being read as the start of a tag.
QString esc(const QString &s)
{
    return s.toHtmlEscaped();
}

// Gives the time in the computer's own time zone, or a dash when it was never set.
QString date_text(const QDateTime &t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QStringLiteral("—");
}

// Meter values are shown as read; an empty one as a dash, so that an empty
// cell is never taken for a missing line.
QString value_text(const QString &s)
{
    return s.isEmpty() ? QStringLiteral("—") : esc(s);
}

QString identity_row(const QString &caption, const QString &value)
{
    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls, a "%2" inside the caption would be taken for a place to fill.
    return QStringLiteral("<tr><td width=\"40%\">%1</td><td><b>%2</b></td></tr>").arg(esc(caption), value_text(value));
}

// Read through QLatin1String, so it must stay plain ASCII.
const char *table_open = "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                         "style=\"border-collapse: collapse; border-color: #808080;\">";

QString signature_block()
{
    const QString line = QStringLiteral("________________");
    QString h = QStringLiteral("<h2>Подписи</h2><table width=\"100%\" cellspacing=\"0\" cellpadding=\"4\">");
    for (const QString &who : {QStringLiteral("Настройку выполнил"), QStringLiteral("Представитель заказчика")}) {
        // The widths add up to 100% (31 + 3 × 23), and the one `line` fills all three %2 places.
        // The row of small captions below relies on the same four columns.
        h += QStringLiteral("<tr><td width=\"31%\"><br/>%1</td><td width=\"23%\"><br/>%2</td>"
                            "<td width=\"23%\"><br/>%2</td><td width=\"23%\"><br/>%2</td></tr>")
                 .arg(esc(who), line);
        h += QStringLiteral("<tr><td></td><td><small>(должность)</small></td><td><small>(подпись)</small></td>"
                            "<td><small>(Ф. И. О.)</small></td></tr>");
    }
    h += QStringLiteral("<tr><td><br/>Дата</td><td colspan=\"3\"><br/>«____» ______________ 20____ г.</td></tr>");
    return h + QStringLiteral("</table>");
}

}  // namespace

QString title()
{
    return QStringLiteral("Протокол настройки расходомера КЕТРАН (исполнение ОЛМИ-7)");
}

std::vector<Page> grouped(const meter_config::Snapshot &snapshot)
{
    std::vector<Page> pages;
    // Creating the known pages first fixes their order, whatever order the entries come in.
    for (const QString &name : page_order())
        pages.push_back(Page{name, {}});
    for (const meter_config::Entry &e : snapshot.entries) {
        auto page = std::find_if(pages.begin(), pages.end(), [&](const Page &p) { return p.name == e.page; });
        if (page == pages.end()) {
            pages.push_back(Page{e.page, {}});
            // push_back may move the vector's storage, so the iterator from find_if is no longer
            // valid and is taken again. The same holds for `group` below.
            page = pages.end() - 1;
        }
        // Groups are looked up within their page, so entries need not be adjacent: "Канал 1",
        // "Канал 2", "Канал 1" gives two groups, the first with two entries. The same group name
        // on another page is a separate group.
        auto group =
            std::find_if(page->groups.begin(), page->groups.end(), [&](const Group &g) { return g.name == e.group; });
        if (group == page->groups.end()) {
            page->groups.push_back(Group{e.group, {}});
            group = page->groups.end() - 1;
        }
        // The address of an element of snapshot.entries, which is why the loop variable must stay
        // a reference.
        group->entries.push_back(&e);
    }
    // A page gains a group with its first entry, so one without groups had no entries and would
    // print as a bare heading.
    std::erase_if(pages, [](const Page &p) { return p.groups.empty(); });
    return pages;
}

QString report_html(const meter_config::Snapshot &snapshot, const QDateTime &made_at)
{
    const meter_config::Identity &m = snapshot.meter;
    QString h = QStringLiteral("<html><body>");
    h += QStringLiteral("<h1 align=\"center\">%1</h1>").arg(esc(title()));
    h += QStringLiteral("<h2>Прибор</h2>") + QLatin1String(table_open);
    // Trimmed first, so that a name made of spaces alone shows as a dash.
    h += identity_row(QStringLiteral("Наименование прибора"), m.name.trimmed());
    h += identity_row(QStringLiteral("Адрес прибора"), QString::number(m.address));
    // A speed of zero or less is passed as an empty string, which identity_row shows as a dash.
    h += identity_row(QStringLiteral("Скорость обмена, бит/с"), m.baud > 0 ? QString::number(m.baud) : QString());
    h += identity_row(QStringLiteral("Количество каналов"), QString::number(m.channels));
    h += identity_row(QStringLiteral("Тип конфигурации"), m.type_text);
    h += identity_row(QStringLiteral("Конфигурация"), m.configuration_text);
    h += identity_row(QStringLiteral("Настройки прочитаны из прибора"), date_text(snapshot.read_at));
    h += identity_row(QStringLiteral("Протокол составлен"), date_text(made_at));
    h += identity_row(QStringLiteral("Программа"), snapshot.program_version.isEmpty()
                                                       ? QString()
                                                       : QStringLiteral("ketran-monitor ") + snapshot.program_version);
    h += identity_row(QStringLiteral("Количество параметров"), QString::number(snapshot.entries.size()));
    h += QStringLiteral("</table>");

    for (const Page &page : grouped(snapshot)) {
        h += QStringLiteral("<h2>Вкладка «%1»</h2>").arg(esc(page.name));
        for (const Group &group : page.groups) {
            // Entries with an empty group name get their table directly under the page heading.
            if (!group.name.isEmpty())
                h += QStringLiteral("<h3>%1</h3>").arg(esc(group.name));
            h += QLatin1String(table_open);
            // The heading row repeats on every page the table runs over.
            h += QStringLiteral("<thead><tr bgcolor=\"#e8e8e8\"><th width=\"55%\" align=\"left\">Параметр</th>"
                                "<th width=\"30%\" align=\"left\">Значение</th>"
                                "<th width=\"15%\" align=\"left\">Регистр</th></tr></thead>");
            // A reference of zero or less means there is no register number to show, so the cell
            // gets a dash.
            for (const meter_config::Entry *e : group.entries)
                h += QStringLiteral("<tr><td>%1</td><td><b>%2</b></td><td>%3</td></tr>")
                         .arg(esc(e->caption), value_text(e->text),
                              e->reference > 0 ? QString::number(e->reference) : QStringLiteral("—"));
            h += QStringLiteral("</table>");
        }
    }
    h += signature_block();
    return h + QStringLiteral("</body></html>");
}

std::unique_ptr<QTextDocument> report_document(const meter_config::Snapshot &snapshot, const QDateTime &made_at)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    // Has to come before setHtml: a default style sheet applies to HTML loaded after it, not to
    // content already there.
    doc->setDefaultStyleSheet(QStringLiteral("h1 { font-size: 14pt; } h2 { font-size: 12pt; margin-top: 12px; } "
                                             "h3 { font-size: 10pt; margin-top: 8px; }"));
    doc->setMetaInformation(QTextDocument::DocumentTitle, title());
    doc->setHtml(report_html(snapshot, made_at));
    return doc;
}

bool write_report_pdf(const meter_config::Snapshot &snapshot, const QString &path, QString *error,
                      const QDateTime &made_at)
{
    // Returns false so that each error path can report and leave in one statement; `error` may be
    // null.
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Until commit() succeeds the data sits in a temporary file. An early return drops it and
    // leaves a report already at `path` as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Не удалось создать файл %1: %2").arg(path, file.errorString()));
    {
        // The inner block ends the writer's life before commit(), so nothing can still be writing
        // to the file when it is put in place.
        QPdfWriter pdf(&file);
        pdf.setTitle(title());
        pdf.setCreator(QStringLiteral("ketran-monitor ") + snapshot.program_version);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        // Zero here because print() adds margins of its own; any set on the writer would come on
        // top of them.
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        pdf.setResolution(300);
        // Unpaginated, the document is laid out on the writer's pages with
        // 2 cm margins and numbered pages.
        const auto doc = report_document(snapshot, made_at);
        doc->print(&pdf);
    }
    // print() returns nothing, so a failed write, such as on a full disk, comes to light here:
    // QSaveFile remembers it and refuses to commit.
    if (!file.commit())
        return fail(QStringLiteral("Не удалось записать файл %1: %2").arg(path, file.errorString()));
    return true;
}

}  // namespace report
