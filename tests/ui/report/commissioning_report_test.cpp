// The commissioning report of a hand-made snapshot: how its settings are
// grouped, and what a reader of the PDF finds in it (pdftotext), in order.
#include "commissioning_report.h"
#include "pdf_text.h"
#include "sample_snapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace commissioning_report_test {

namespace {

// Positions of `needles` in `text`, each searched after the previous one:
// -1 for the first one missing or out of order.
int in_order(const QString &text, const QStringList &needles)
{
    qsizetype at = 0;
    for (int i = 0; i < needles.size(); ++i) {
        at = text.indexOf(needles[i], at);
        // Gives the needle's index, so a failed comparison with -1 prints which string broke the
        // order: 6 in the PDF test below would mean «Выход №1».
        if (at < 0)
            return i;
        // Steps over the whole match, so one stretch of text cannot satisfy two needles. With the
        // 37-character title found at 0, the next search starts at 37, and the title's own
        // «КЕТРАН» at 31 cannot pass for the meter's name.
        at += needles[i].size();
    }
    return -1;
}

TEST(CommissioningReport, GroupsPagesInNotebookOrderAndGroupsAsFirstNamed)
{
    // The groups carry pointers to entries, not copies, so the snapshot sits in a local that
    // outlives the loops.
    const meter_config::Snapshot s = sample_snapshot();
    QStringList seen;
    for (const report::Page &page : report::grouped(s))
        for (const report::Group &group : page.groups) {
            QStringList keys;
            for (const meter_config::Entry *e : group.entries)
                keys << e->key;
            // One flat string per group lets a single list comparison cover the order of pages, of
            // groups within a page and of keys within a group. A group without a name leaves two
            // bars side by side, as in the last expected row.
            seen << page.name + QLatin1Char('|') + group.name + QLatin1Char('|') + keys.join(QLatin1Char(','));
        }
    // The order is not alphabetical: system/baud stands before system/address, so sorting the keys
    // would break this.
    const QStringList expected{
        QStringLiteral("Периферия|Выход №1|periphery/type/1,periphery/weight/1"),
        QStringLiteral("Токовые выходы|Токовый выход 1|current/low/1"),
        QStringLiteral("Параметры|Канал 1|parameters/diameter/1,parameters/material/1"),
        QStringLiteral("Параметры|Канал 2|parameters/diameter/2,parameters/material/2"),
        QStringLiteral("Сист. настр.||system/baud,system/address"),
    };
    EXPECT_EQ(seen, expected);
}

TEST(CommissioningReport, DocumentNamesTheMeterAndEverySettingWithItsValue)
{
    const meter_config::Snapshot s = sample_snapshot();
    // The time is passed in rather than taken from the clock, so the stamp can be compared
    // literally.
    const auto doc = report::report_document(s, QDateTime(QDate(2026, 12, 16), QTime(8, 0)));
    // Plain text is what remains after the document has interpreted any markup, so a name taken
    // for a tag would not come back with its angle brackets.
    const QString text = doc->toPlainText();
    // The meter's name is text, never markup.
    EXPECT_TRUE(text.contains(QStringLiteral("КЕТРАН <Котельная №2>")));
    EXPECT_TRUE(text.contains(QStringLiteral("16.12.2026 08:00:00")));
    for (const meter_config::Entry &e : s.entries) {
        EXPECT_TRUE(text.contains(e.caption)) << e.key.toStdString();
        // Any string contains the empty one, so the check would prove nothing for an entry without
        // a value.
        if (!e.text.isEmpty())
            EXPECT_TRUE(text.contains(e.text)) << e.key.toStdString();
        // The reference must appear as bare decimal digits, with no group separators: 400600, not
        // 400 600.
        EXPECT_TRUE(text.contains(QString::number(e.reference))) << e.key.toStdString();
    }
}

TEST(CommissioningReport, PdfReadsBackInPageAndGroupOrderWithRoomToSign)
{
    // The PDF is read back with external tools; where they are absent the case is skipped, not
    // failed.
    if (!have_poppler())
        GTEST_SKIP() << "poppler-utils (pdftotext, pdftoppm) not installed: scripts/install-deps";
    QTemporaryDir dir;
    // The Cyrillic file name also takes a non-ASCII path through the writer and the reader.
    const QString pdf = dir.filePath(QStringLiteral("протокол.pdf"));
    QString error;
    ASSERT_TRUE(report::write_report_pdf(sample_snapshot(), pdf, &error, QDateTime(QDate(2026, 12, 16), QTime(8, 0))))
        << error.toStdString();
    const QString text = pdf_text(pdf);
    // Stops here when extraction gives nothing, which would otherwise look like a missing title.
    ASSERT_FALSE(text.isEmpty());
    // Other text may lie between the strings; only their sequence counts. Having «219.000» and
    // «Сталь» between «Канал 1» and «Канал 2» ties the values to their channel.
    EXPECT_EQ(in_order(text, {QStringLiteral("Протокол настройки расходомера КЕТРАН"),
                              QStringLiteral("КЕТРАН <Котельная №2>"),
                              QStringLiteral("Многоканальный"),
                              QStringLiteral("1 канал 1 луч"),
                              QStringLiteral("16.12.2026 08:00:00"),
                              QStringLiteral("Вкладка «Периферия»"),
                              QStringLiteral("Выход №1"),
                              QStringLiteral("Частотный"),
                              QStringLiteral("Вес импульса, л/имп"),
                              QStringLiteral("Вкладка «Токовые выходы»"),
                              QStringLiteral("Вкладка «Параметры»"),
                              QStringLiteral("Канал 1"),
                              QStringLiteral("219.000"),
                              QStringLiteral("Сталь"),
                              QStringLiteral("Канал 2"),
                              QStringLiteral("108.000"),
                              QStringLiteral("Чугун"),
                              QStringLiteral("Вкладка «Сист. настр.»"),
                              QStringLiteral("Скорость обмена, бит/с"),
                              QStringLiteral("19200"),
                              QStringLiteral("Адрес прибора"),
                              QStringLiteral("Подписи"),
                              QStringLiteral("Настройку выполнил"),
                              QStringLiteral("(подпись)"),
                              QStringLiteral("Представитель заказчика")}),
              -1)
        << text.toStdString();

    // Page 1 as a picture, for a person to look at.
    const QByteArray shots = qgetenv("KETRAN_SHOTS_DIR");
    // An unset variable reads as empty, so an ordinary run makes no picture.
    if (!shots.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(shots));
        EXPECT_TRUE(pdf_first_page_png(pdf, QString::fromLocal8Bit(shots) + QStringLiteral("/report_page1.png")));
    }
}

TEST(CommissioningReport, ManyEntriesRunOverSeveralPages)
{
    if (!have_poppler())
        GTEST_SKIP() << "poppler-utils not installed";
    meter_config::Snapshot s = sample_snapshot();
    // Integer division spreads the entries over four groups: 0 to 39 go to «Канал 1», and 120 to
    // 149 to «Канал 4». Keys and references differ for each entry.
    for (int i = 0; i < 150; ++i)
        s.entries.push_back(sample_entry(QStringLiteral("calibration/k/%1").arg(i), QStringLiteral("Калибровка"),
                                         QStringLiteral("Канал %1").arg(i / 40 + 1),
                                         QStringLiteral("Коэффициент %1").arg(i), QString::number(i * 0.5, 'f', 3),
                                         {0, quint16(i)}, 400600 + i));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
    QString error;
    ASSERT_TRUE(report::write_report_pdf(s, pdf, &error)) << error.toStdString();
    EXPECT_GT(pdf_pages(pdf), 2);
    const QString text = pdf_text(pdf);
    // The last added entry and the signature block must both survive the page breaks.
    EXPECT_TRUE(text.contains(QStringLiteral("Коэффициент 149")));
    EXPECT_TRUE(text.contains(QStringLiteral("Представитель заказчика")));
}

TEST(CommissioningReport, UnwritablePlaceIsRefusedWithItsNameAndLeavesNothing)
{
    QTemporaryDir dir;
    // None of the parent folders exists, so opening the file for writing has to fail.
    const QString pdf = dir.filePath(QStringLiteral("нет/такой/папки/отчёт.pdf"));
    QString error;
    EXPECT_FALSE(report::write_report_pdf(sample_snapshot(), pdf, &error));
    EXPECT_TRUE(error.contains(pdf)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(pdf));
    // Looks at the top of the temporary folder, so a parent folder created on the way to the
    // failure would show up too.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

}  // namespace

}  // namespace commissioning_report_test
