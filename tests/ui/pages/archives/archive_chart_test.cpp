// The chart beside the interval archives' table on "Архивы": the bars of a
// read equal the volumes the simulated meter holds (computed here with the
// simulator's own record code), the totals per day and per month drawn from
// the history equal the sums of the meter's hourly records, the toggle leaves
// the table as it is, and "Сохранить PNG" writes the picture whole. One test
// starts from the program's own start-up.
#include "archive_records.h"
#include "archives_page.h"
#include "config.h"
#include "history/writer.h"
#include "history_label.h"
#include "pg_server.h"
#include "pages/archives/archive_chart.h"
#include "pages/archives/archives.h"
#include "sim/archive_store.h"
#include "sim_link.h"
#include "started_program.h"
#include "text_values.h"
#include "ui_helpers.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <ctime>
#include <map>
#include <thread>

#include <signal.h>

namespace archive_chart_test {

namespace {

constexpr uint32_t sim_empty_time = 0x31910000u, sim_power_off_time = 0x90510000u;

// One interval record as the simulated meter makes it (its own code, seed 1).
struct SimRecord {
    bool present = false;
    std::array<double, 4> plus{}, minus{};
};

std::array<uint8_t, 6> date_key_of(int64_t t)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return {uint8_t(tm.tm_sec), uint8_t(tm.tm_min), uint8_t(tm.tm_hour),
            uint8_t(tm.tm_mday), uint8_t(tm.tm_mon + 1), uint8_t(tm.tm_year % 100)};
}

uint32_t u32_at(const std::vector<uint8_t> &r, size_t at)
{
    return uint32_t(r.at(at)) << 24 | uint32_t(r.at(at + 1)) << 16 | uint32_t(r.at(at + 2)) << 8 | r.at(at + 3);
}

// `last_hour`: the meter's last hourly write, which fixes its clock.
SimRecord sim_record(int archive, int64_t t, int64_t last_hour, int channels = 4)
{
    const ksim::ArchiveStore meter(1, channels);
    uint8_t code = 0;
    const std::array<uint8_t, 6> key = date_key_of(t);
    const std::vector<uint8_t> r = meter.record(archive, key, last_hour + 3600, 5, code);
    EXPECT_EQ(code, 0);
    SimRecord s;
    const uint32_t time = u32_at(r, 1);
    s.present = time != sim_empty_time && time != sim_power_off_time;
    for (size_t c = 0; c < 4; ++c) {
        s.plus[c] = double(std::bit_cast<float>(u32_at(r, 9 + 14 * c)));
        s.minus[c] = double(std::bit_cast<float>(u32_at(r, 13 + 14 * c)));
    }
    return s;
}

QDateTime utc(int64_t t)
{
    return QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
}

int64_t month_start(int64_t t)
{
    const QDate d = utc(t).date();
    return QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
}

// What the chart draws: the bar values of every channel set, by its label.
std::map<QString, QList<qreal>> drawn(ArchiveChart *chart)
{
    std::map<QString, QList<qreal>> sets;
    for (QBarSet *set : chart->bars()->barSets()) {
        QList<qreal> values;
        for (int i = 0; i < set->count(); ++i)
            values << set->at(i);
        sets[set->label()] = values;
    }
    return sets;
}

QString axis_title(ArchiveChart *chart, Qt::Orientation o)
{
    const auto axes = chart->chart()->axes(o);
    return axes.isEmpty() ? QString() : axes.first()->titleText();
}

// A picture of what the engineer sees, once the chart has laid itself out.
void shot(QWidget *widget, const QString &name)
{
    QCoreApplication::processEvents();
    save_screenshot(widget, name);
}

template <class W> W *in(QWidget *root, const char *name)
{
    return find_named<W>(root, QString::fromLatin1(name));
}

void pick(QWidget *root, const char *name, const QString &text)
{
    auto *combo = in<QComboBox>(root, name);
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
}

// The page on its own, on the simulated meter.
class ChartPage : public ArchivesPageWindow {
public:
    ChartPage() : ArchivesPageWindow({1600, 760}) {}
    void select(int sub_page) { in<QTabWidget>(page, "notebook_archive")->setCurrentIndex(sub_page); }
    bool read(int64_t from, int64_t to, int ms = 60000)
    {
        set_range(from, to);
        in<QPushButton>(page, "process_archive_settings")->click();
        auto *read = in<QPushButton>(page, "process_archive_settings");
        const bool ended = wait_until([&] { return read->isEnabled(); }, ms);
        QCoreApplication::processEvents();
        return ended && in<QLabel>(page, "textvariable_progress")->text() == QStringLiteral("Чтение завершено");
    }
    void show_chart(bool on)
    {
        auto *toggle = in<QPushButton>(page, "archive_chart_toggle");
        if (toggle->isChecked() != on)
            toggle->click();
        QCoreApplication::processEvents();
        chart()->refresh();
    }
    ArchiveChart *chart() { return page->findChild<ArchiveChart *>(); }
    QTableView *table() { return in<QTableView>(page, "table"); }
};

// Each bar of a read is the volume of its record and channel as the meter
// holds it; an empty slot keeps its place without a bar; the table is the
// one it always was.
TEST(ArchiveChartSim, RecordBarsAreTheMetersVolumes)
{
    SimSession session({"--freeze"});
    ChartPage p;
    const int64_t last_hour = p.last_write();
    struct Case {
        const char *name;
        int sub_page;
        int records;
    };
    const Case cases[] = {{"hourly", archives::hourly, 60}, {"daily", archives::daily, 20},
                          {"monthly", archives::monthly, 14}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p.select(c.sub_page);
        const int64_t last = p.last_write();
        // The records up to the last written, one request each.
        std::vector<int64_t> times;
        for (int i = c.records - 1; i >= 0; --i)
            times.push_back(c.sub_page == archives::hourly  ? last - 3600LL * i
                            : c.sub_page == archives::daily ? last - 86400LL * i
                                                            : utc(last).addMonths(-i).toSecsSinceEpoch());
        // До: one interval past the last (whole calendar months for the monthly archive).
        const int64_t to = c.sub_page == archives::hourly  ? last + 3600
                           : c.sub_page == archives::daily ? last + 86400
                                                           : utc(last).addMonths(1).toSecsSinceEpoch();
        ASSERT_TRUE(p.read(times.front(), to));
        ASSERT_EQ(p.table()->model()->rowCount(), c.records);
        p.show_chart(true);
        ArchiveChart *chart = p.chart();
        ASSERT_TRUE(chart->isVisible());
        EXPECT_TRUE(p.table()->isVisible());
        EXPECT_EQ(chart->parentWidget(), p.table()->parentWidget());
        // Beside the table, not over it.
        EXPECT_GE(chart->mapTo(p.page, QPoint(0, 0)).x(),
                  p.table()->mapTo(p.page, QPoint(p.table()->width(), 0)).x());

        for (auto quantity : {ArchiveChart::Quantity::plus, ArchiveChart::Quantity::minus}) {
            chart->set_quantity(quantity);
            chart->refresh();
            const auto sets = drawn(chart);
            ASSERT_EQ(sets.size(), 4u);
            ASSERT_EQ(int(chart->categories().size()), c.records);
            int present = 0;
            for (int i = 0; i < c.records; ++i) {
                const SimRecord s = sim_record(c.sub_page, times[size_t(i)], last_hour);
                present += s.present;
                // The table's own line for the record.
                const QString table_time = p.table()->model()->index(i, 1).data().toString();
                if (!s.present) {
                    EXPECT_EQ(table_time, archive::no_record_text) << i;
                    EXPECT_FALSE(chart->categories()[size_t(i)].isValid()) << i;
                } else {
                    EXPECT_EQ(table_time, unix_to_datetime_text(times[size_t(i)])) << i;
                    EXPECT_EQ(chart->categories()[size_t(i)], utc(times[size_t(i)])) << i;
                }
                for (int ch = 0; ch < 4; ++ch) {
                    const QList<qreal> &bars = sets.at(QStringLiteral("Канал %1").arg(ch + 1));
                    const double expected = !s.present                                 ? 0.0
                                            : quantity == ArchiveChart::Quantity::plus ? s.plus[size_t(ch)]
                                                                                       : s.minus[size_t(ch)];
                    EXPECT_EQ(bars[i], expected) << "record " << i << " channel " << ch + 1;
                }
            }
            EXPECT_GT(present, c.records / 2);
        }
        chart->set_quantity(ArchiveChart::Quantity::plus);
        chart->refresh();
        EXPECT_TRUE(axis_title(chart, Qt::Vertical).endsWith(QStringLiteral(", м3"))) << axis_title(chart, Qt::Vertical).toStdString();
        EXPECT_EQ(axis_title(chart, Qt::Horizontal), QStringLiteral("Дата/Время записи (время прибора)"));
        EXPECT_TRUE(chart->chart()->legend()->isVisible());
        // The table kept its twenty columns and its lines.
        EXPECT_EQ(p.table()->model()->columnCount(), 20);
        EXPECT_EQ(p.table()->model()->rowCount(), c.records);
        shot(&p.window, QStringLiteral("archive_chart_%1").arg(QString::fromLatin1(c.name)));
    }
}

// The meter's channel count decides the channels drawn.
TEST(ArchiveChartSim, TwoChannelMeterDrawsTwoChannels)
{
    SimSession session({"--freeze", "--channels", "2"});
    const int saved = config::number_channel.load();
    config::number_channel = 2;
    ChartPage p;
    const int64_t last = p.last_write();
    ASSERT_TRUE(p.read(last - 5 * 3600, last + 3600));
    p.show_chart(true);
    const auto sets = drawn(p.chart());
    config::number_channel = saved;
    ASSERT_EQ(sets.size(), 2u);
    for (int i = 0; i < 6; ++i) {
        const SimRecord s = sim_record(0, last - 5 * 3600 + 3600 * i, last, 2);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(sets.at(QStringLiteral("Канал %1").arg(ch + 1))[i], s.present ? s.plus[size_t(ch)] : 0.0);
    }
}

// A month of hourly records read from the meter goes to the history; the
// chart of the month's daily totals drawn from the history gives each day
// the sum of its hourly records, and the monthly total their sum over the
// month. Reading the month again changes nothing.
TEST(ArchiveChartSim, DailyTotalsFromTheHistoryAreTheHourlySums)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimSession session({"--freeze"});
    ChartPage p;
    p.page->history_writer = std::make_shared<history::Writer>(dir.filePath(QStringLiteral("history.sqlite")));
    p.page->meter_name = [] { return QStringLiteral("КЕТРАН ОЛМИ-7"); };
    const int64_t last_hour = p.last_write();
    // The last whole calendar month before the last record.
    const int64_t month_end = month_start(last_hour);
    const int64_t month_begin = utc(month_end).addMonths(-1).toSecsSinceEpoch();
    const int days = int((month_end - month_begin) / 86400);

    // Expected: each day's hourly records summed in time order.
    const size_t day_count = static_cast<size_t>(days);
    std::vector<std::array<double, 4>> plus(day_count), minus(day_count);
    std::vector<int> records(day_count, 0);
    std::array<double, 4> month_plus{};
    for (int64_t t = month_begin; t < month_end; t += 3600) {
        const SimRecord s = sim_record(0, t, last_hour);
        if (!s.present)
            continue;
        const size_t d = size_t((t - month_begin) / 86400);
        ++records[d];
        for (size_t c = 0; c < 4; ++c) {
            plus[d][c] += s.plus[c];
            minus[d][c] += s.minus[c];
            month_plus[c] += s.plus[c];
        }
    }

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first read" : "read again");
        ASSERT_TRUE(p.read(month_begin, month_end, 120000));
        // The first read stored asks for the meter's label; the second finds it remembered.
        if (pass == 0) {
            ASSERT_TRUE(answer_history_label());
        }
        p.page->history_writer->wait_idle();
        p.show_chart(true);
        ArchiveChart *chart = p.chart();
        pick(chart, "archive_chart_show", QStringLiteral("Итоги по суткам (история)"));
        for (auto quantity : {ArchiveChart::Quantity::plus, ArchiveChart::Quantity::minus}) {
            chart->set_quantity(quantity);
            chart->refresh();
            ASSERT_EQ(int(chart->categories().size()), days) << chart->summary().toStdString();
            const auto sets = drawn(chart);
            ASSERT_EQ(sets.size(), 4u);
            for (int d = 0; d < days; ++d) {
                EXPECT_EQ(chart->categories()[size_t(d)], utc(month_begin + 86400LL * d));
                for (size_t c = 0; c < 4; ++c) {
                    const double expected = quantity == ArchiveChart::Quantity::plus ? plus[size_t(d)][c]
                                                                                     : minus[size_t(d)][c];
                    // Sums of the same numbers, perhaps added in another order.
                    EXPECT_NEAR(sets.at(QStringLiteral("Канал %1").arg(c + 1))[d], expected,
                                1e-9 * std::max(1.0, expected))
                        << "day " << d + 1 << " channel " << c + 1;
                }
            }
        }
        // Days with fewer than 24 records are named.
        const QString summary = chart->summary();
        int incomplete = 0;
        for (int d = 0; d < days; ++d)
            if (records[size_t(d)] < 24 && ++incomplete <= 4)
                EXPECT_TRUE(summary.contains(QStringLiteral("%1 (%2 из 24)")
                                                 .arg(utc(month_begin + 86400LL * d).toString(QStringLiteral("dd/MM/yy")))
                                                 .arg(records[size_t(d)])))
                    << summary.toStdString();
        if (incomplete == 0)
            EXPECT_FALSE(summary.contains(QStringLiteral("Неполные"))) << summary.toStdString();
        chart->set_quantity(ArchiveChart::Quantity::plus);
        chart->refresh();
        shot(&p.window, QStringLiteral("archive_chart_day_totals"));

        pick(chart, "archive_chart_show", QStringLiteral("Итоги по месяцам (история)"));
        chart->refresh();
        ASSERT_EQ(chart->categories().size(), 1u);
        EXPECT_EQ(chart->categories()[0], utc(month_begin));
        const auto sets = drawn(chart);
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(sets.at(QStringLiteral("Канал %1").arg(c + 1))[0], month_plus[c], 1e-9 * month_plus[c]);
        EXPECT_EQ(axis_title(chart, Qt::Vertical), QStringLiteral("Vplus за месяц, м3"));
        pick(chart, "archive_chart_show", QStringLiteral("Объёмы записей таблицы"));
    }
}

// The totals chart over a fake history: every period of the range gets its
// place, periods without records stay empty and are counted, short ones are
// named, a failing history and bad dates say so.
TEST(ArchiveChartTotals, RangeGapsAndFailures)
{
    ArchivesPageWindow p({1400, 700}, ArchivesPageWindow::Shown::no);
    Tab4 *page = p.page;
    in<QPushButton>(page, "archive_chart_toggle")->click();
    ArchiveChart *chart = page->findChild<ArchiveChart *>();
    ASSERT_NE(chart, nullptr);

    struct Asked {
        int archive, channel;
        QDateTime from, to;
        history::Period period;
    };
    std::vector<Asked> asked;
    QString fail;
    // Days 2 and 4 of March 2026 hold records: 24 and 20 of them.
    chart->set_totals_query([&](int archive, int channel, const QDateTime &from, const QDateTime &to,
                                history::Period period, QString *error) {
        asked.push_back({archive, channel, from, to, period});
        if (!fail.isEmpty()) {
            *error = fail;
            return std::vector<history::Total>{};
        }
        if (period == history::Period::month)
            return std::vector<history::Total>{{utc(1772323200), channel, 100.0 * channel, 1.0, 44}};
        return std::vector<history::Total>{{utc(1772409600), channel, 10.0 * channel, 0.5, 24},
                                           {utc(1772582400), channel, 20.0 * channel, 0.25, 20}};
    });

    struct Case {
        const char *name;
        const char *from, *to;
        const char *show;
        std::vector<QDateTime> categories;
        std::vector<double> channel2;
        const char *said;  // part of the summary
    };
    const Case cases[] = {
        {"five days from the middle of the first",
         "01/03/26 12:00:00",
         "05/03/26 18:00:00",
         "Итоги по суткам (история)",
         {utc(1772323200), utc(1772409600), utc(1772496000), utc(1772582400), utc(1772668800)},
         {0, 20, 0, 40, 0},
         "04/03/26 (20 из 24)"},
        {"days without records are counted", "01/03/26 00:00:00", "06/03/26 00:00:00", "Итоги по суткам (история)",
         {utc(1772323200), utc(1772409600), utc(1772496000), utc(1772582400), utc(1772668800)},
         {0, 20, 0, 40, 0}, "Без записей: 3 сут."},
        {"one instant gives its day", "03/03/26 10:00:00", "03/03/26 10:00:00", "Итоги по суткам (история)",
         {utc(1772496000)}, {0}, "нет записей"},
        {"months", "15/03/26 00:00:00", "02/04/26 00:00:00", "Итоги по месяцам (история)",
         {utc(1772323200), utc(1775001600)}, {200, 0}, "03/2026 (44 из 744)"},
        {"bad From", "32/03/26 00:00:00", "02/04/26 00:00:00", "Итоги по суткам (история)", {}, {},
         "Дата 1 введена неверно"},
        {"bad To", "01/03/26 00:00:00", "x", "Итоги по суткам (история)", {}, {}, "Дата 2 введена неверно"},
        {"To before From", "05/03/26 00:00:00", "01/03/26 00:00:00", "Итоги по суткам (история)", {}, {},
         "Дата 'До' меньше даты 'От'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        page->textvariable_date_from = QString::fromUtf8(c.from);
        page->textvariable_date_to = QString::fromUtf8(c.to);
        pick(chart, "archive_chart_show", QString::fromUtf8(c.show));
        chart->refresh();
        EXPECT_EQ(chart->categories(), c.categories);
        EXPECT_TRUE(chart->summary().contains(QString::fromUtf8(c.said))) << chart->summary().toStdString();
        if (!c.channel2.empty()) {
            const QList<qreal> bars = drawn(chart).at(QStringLiteral("Канал 2"));
            ASSERT_EQ(size_t(bars.size()), c.channel2.size());
            for (size_t i = 0; i < c.channel2.size(); ++i)
                EXPECT_EQ(bars[qsizetype(i)], c.channel2[i]) << i;
            // Whole periods asked for, of the hourly archive, each channel.
            ASSERT_FALSE(asked.empty());
            EXPECT_EQ(asked.back().archive, 0);
            EXPECT_EQ(asked.back().channel, 4);
            EXPECT_EQ(asked.back().from, c.categories.front());
            EXPECT_EQ(asked.back().to, QString::fromUtf8(c.show).contains(QStringLiteral("месяц"))
                                           ? c.categories.back().addMonths(1)
                                           : c.categories.back().addDays(1));
        }
        asked.clear();
    }

    fail = QStringLiteral("нет связи с сервером");
    page->textvariable_date_from = QStringLiteral("01/03/26 00:00:00");
    page->textvariable_date_to = QStringLiteral("06/03/26 00:00:00");
    chart->refresh();
    EXPECT_EQ(chart->summary(), QStringLiteral("Архив истории: нет связи с сервером"));
    EXPECT_TRUE(chart->categories().empty());
    EXPECT_TRUE(chart->bars()->barSets().empty() || drawn(chart).begin()->second.isEmpty());

    chart->set_totals_query({});
    chart->refresh();
    EXPECT_EQ(chart->summary(), QStringLiteral("Архив истории: не открыт"));
}

// "Сохранить PNG": the picture of the chart, replacing a file that was there;
// a folder that cannot take it gives "Ошибка сохранения файла".
TEST(ArchiveChartPng, SavesWholeOrSaysItFailed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ArchivesPageWindow p({1400, 700}, ArchivesPageWindow::Shown::no);
    Tab4 *page = p.page;
    in<QPushButton>(page, "archive_chart_toggle")->click();
    ArchiveChart *chart = page->findChild<ArchiveChart *>();

    const QString path = dir.filePath(QStringLiteral("chart.png"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    QString chosen = path;
    chart->choose_png = [&] { return chosen; };
    MessageBoxWatcher boxes;
    in<QPushButton>(chart, "archive_chart_png")->click();
    EXPECT_TRUE(boxes.boxes.empty());
    QImage image;
    ASSERT_TRUE(image.load(path, "PNG"));
    auto *view = in<QChartView>(chart, "archive_chart");
    EXPECT_EQ(image.size(), view->grab().size());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("chart.png")});

    chosen = dir.filePath(QStringLiteral("no such folder/chart.png"));
    in<QPushButton>(chart, "archive_chart_png")->click();
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Ошибка сохранения файла"));

    // Cancelled dialog: nothing happens.
    chosen.clear();
    in<QPushButton>(chart, "archive_chart_png")->click();
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// The toggle and the chart's choices stay when the engineer moves between the
// date sub-pages; each sub-page's chart follows its own (new, empty) table.
TEST(ArchiveChartToggle, KeptAcrossSubPages)
{
    ArchivesPageWindow p({1400, 700});
    Tab4 *page = p.page;
    EXPECT_TRUE(page->findChild<ArchiveChart *>()->isHidden());
    in<QPushButton>(page, "archive_chart_toggle")->click();
    ArchiveChart *chart = page->findChild<ArchiveChart *>();
    EXPECT_FALSE(chart->isHidden());
    chart->set_quantity(ArchiveChart::Quantity::minus);
    EXPECT_EQ(chart->summary(), QStringLiteral("В таблице нет записей: прочитайте архив (\"Прочитать\")."));

    auto *inner = in<QTabWidget>(page, "notebook_archive");
    inner->setCurrentIndex(archives::daily);
    chart = page->findChild<ArchiveChart *>();
    ASSERT_NE(chart, nullptr);
    EXPECT_FALSE(chart->isHidden());
    EXPECT_TRUE(in<QPushButton>(page, "archive_chart_toggle")->isChecked());
    EXPECT_EQ(in<QComboBox>(chart, "archive_chart_quantity")->currentText(), QStringLiteral("Vminus, м3"));
    // The daily archive offers totals per day and per month, the monthly one per month only.
    EXPECT_EQ(in<QComboBox>(chart, "archive_chart_show")->count(), 3);
    in<QPushButton>(page, "archive_chart_toggle")->click();
    EXPECT_TRUE(chart->isHidden());
    EXPECT_FALSE(in<QTableView>(page, "table")->isHidden());

    inner->setCurrentIndex(archives::monthly);
    chart = page->findChild<ArchiveChart *>();
    EXPECT_TRUE(chart->isHidden());
    EXPECT_EQ(in<QComboBox>(chart, "archive_chart_show")->count(), 2);
    // The other sub-pages have no chart.
    inner->setCurrentIndex(archives::free_interval);
    EXPECT_EQ(page->findChild<ArchiveChart *>(), nullptr);
    inner->setCurrentIndex(archives::ns);
    EXPECT_EQ(page->findChild<ArchiveChart *>(), nullptr);
}

// The program as main.cpp starts it, with its history: a day of hourly
// records read from the meter, the chart toggled beside the table, its bars
// the meter's volumes; the day's total from the history; then hidden again.
TEST(ArchiveChartProgram, HourlyRangeFromTheMeterAndTheToggle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimProcess sim({"--freeze"});
    StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"),
                                 dir.filePath(QStringLiteral("history.sqlite"))});
    ASSERT_TRUE(program.wait_connected());
    MainWindow &window = program.window();
    window.notebook->setCurrentIndex(Tab4::page_index);
    QCoreApplication::processEvents();
    Tab4 *page = window.archives_tab;

    in<QPushButton>(page, "read_perid_archivation_nofree")->click();
    const int64_t last = *datetime_text_to_unix(page->textvariable_time_last_write.get());
    // The last whole day before the last record.
    const int64_t day = (last / 86400 - 1) * 86400;
    for (auto [name, t] : {std::pair{"textvariable_date_from", day}, std::pair{"textvariable_date_to", day + 86400}}) {
        auto *edit = in<QLineEdit>(page, name);
        edit->selectAll();
        edit->insert(unix_to_datetime_text(t));
    }
    in<QPushButton>(page, "process_archive_settings")->click();
    auto *read = in<QPushButton>(page, "process_archive_settings");
    ASSERT_TRUE(wait_until([&] { return read->isEnabled(); }, 60000));
    QCoreApplication::processEvents();
    auto *table = in<QTableView>(page, "table");
    ASSERT_EQ(table->model()->rowCount(), 24);
    // The meter's first read stored asks for its label in the history.
    ASSERT_TRUE(answer_history_label());

    auto *toggle = in<QPushButton>(page, "archive_chart_toggle");
    ArchiveChart *chart = page->findChild<ArchiveChart *>();
    EXPECT_FALSE(chart->isVisible());
    toggle->click();
    ASSERT_TRUE(chart->isVisible());
    ASSERT_TRUE(wait_until([&] { return chart->categories().size() == 24u; }));
    EXPECT_GE(chart->mapTo(page, QPoint(0, 0)).x(), table->mapTo(page, QPoint(table->width(), 0)).x());
    std::array<double, 4> sums{};
    const auto sets = drawn(chart);
    ASSERT_EQ(sets.size(), 4u);
    for (int i = 0; i < 24; ++i) {
        const SimRecord s = sim_record(0, day + 3600 * i, last);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(sets.at(QStringLiteral("Канал %1").arg(c + 1))[i], s.present ? s.plus[size_t(c)] : 0.0)
                << i << " " << c;
            sums[size_t(c)] += s.present ? s.plus[size_t(c)] : 0.0;
        }
    }
    shot(&window, QStringLiteral("archive_chart_program"));

    // The day's total from the program's history.
    pick(chart, "archive_chart_show", QStringLiteral("Итоги по суткам (история)"));
    ASSERT_TRUE(wait_until([&] { return chart->categories().size() == 1u; }));
    const auto totals = drawn(chart);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(totals.at(QStringLiteral("Канал %1").arg(c + 1))[0], sums[size_t(c)], 1e-9 * sums[size_t(c)]);
    shot(&window, QStringLiteral("archive_chart_program_day"));

    // "Сохранить PNG" in the program: the chart as drawn, legend included.
    const QString png = dir.filePath(QStringLiteral("day.png"));
    chart->choose_png = [&] { return png; };
    in<QPushButton>(chart, "archive_chart_png")->click();
    QImage image;
    ASSERT_TRUE(image.load(png, "PNG"));
    EXPECT_EQ(image.size(), in<QChartView>(chart, "archive_chart")->size());
    const QString shots = qEnvironmentVariable("KETRAN_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        QFile::remove(shots + QStringLiteral("/archive_chart_export.png"));
        QFile::copy(png, shots + QStringLiteral("/archive_chart_export.png"));
    }

    toggle->click();
    EXPECT_FALSE(chart->isVisible());
    EXPECT_TRUE(table->isVisible());
    EXPECT_EQ(table->model()->rowCount(), 24);
}


// The history on a PostgreSQL server that does not answer (stopped with
// SIGSTOP): choosing the history's totals leaves the window running. The
// chart says it is loading, and a 10 ms timer keeps firing while the server
// is stopped; a watchdog lets the server go on after a few seconds, and the
// totals drawn then are the history's. A history that cannot be opened shows
// why, in the store's words.
TEST(ArchiveChartProgram, StoppedHistoryServerLeavesTheWindowRunning)
{
    PgServer &pg = PgServer::shared();
    if (!pg.skip_reason().isEmpty())
        GTEST_SKIP() << pg.skip_reason().toStdString();
    ASSERT_TRUE(pg.failure().isEmpty()) << pg.failure().toStdString();
    const QString url = pg.new_database();
    ASSERT_TRUE(pg.failure().isEmpty()) << pg.failure().toStdString();
    const pid_t server = pg.server_pid();
    ASSERT_GT(server, 0);
    struct Password {
        Password() { qputenv("PGPASSWORD", PgServer::password.toUtf8()); }
        ~Password() { qunsetenv("PGPASSWORD"); }
    } password;
    SimProcess sim({"--freeze"});
    StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), url});
    ASSERT_TRUE(program.wait_connected());
    MainWindow &window = program.window();
    window.notebook->setCurrentIndex(Tab4::page_index);
    QCoreApplication::processEvents();
    Tab4 *page = window.archives_tab;
    in<QPushButton>(page, "archive_chart_toggle")->click();
    ArchiveChart *chart = page->findChild<ArchiveChart *>();
    ASSERT_TRUE(chart->isVisible());

    // Stopped until the watchdog sends SIGCONT, whatever the GUI thread does.
    std::atomic<bool> stopped{true};
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    struct Watchdog {
        std::thread thread;
        ~Watchdog() { thread.join(); }
    } watchdog{std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stopped = false;
        ::kill(server, SIGCONT);
    })};
    int ticks_while_stopped = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { ticks_while_stopped += stopped.load(); });
    tick.start();

    pick(chart, "archive_chart_show", QStringLiteral("Итоги по суткам (история)"));
    EXPECT_EQ(chart->summary(), QStringLiteral("Архив истории: загрузка итогов…"));
    EXPECT_TRUE(chart->categories().empty());
    shot(&window, QStringLiteral("archive_chart_loading"));
    ASSERT_TRUE(wait_until([&] { return !stopped.load(); }, 30000));
    EXPECT_GE(ticks_while_stopped, 5);

    // The server answers again: the day of От/До from the history, which holds nothing yet.
    ASSERT_TRUE(wait_until([&] { return chart->categories().size() == 1u; }, 30000)) << chart->summary().toStdString();
    EXPECT_TRUE(chart->summary().contains(QStringLiteral("В архиве истории нет записей за этот период")))
        << chart->summary().toStdString();
    // The page keeps the chart's choices and its history in members of its own.
    EXPECT_TRUE(page->dynamicPropertyNames().isEmpty());
    EXPECT_TRUE(page->findChildren<QObject *>(QStringLiteral("archive_chart_history")).isEmpty());

    // A history that cannot be opened.
    page->history_writer = std::make_shared<history::Writer>(pg.url(QStringLiteral("no_such_history")));
    in<QPushButton>(chart, "archive_chart_refresh")->click();
    EXPECT_TRUE(wait_until([&] { return chart->summary().startsWith(QStringLiteral("Архив истории: на ")); }, 30000));
    EXPECT_EQ(chart->summary(), QStringLiteral("Архив истории: на сервере нет такой базы данных"));
}

}  // namespace

}  // namespace archive_chart_test
