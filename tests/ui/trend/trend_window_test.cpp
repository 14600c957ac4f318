// Trend window fed by the measurements page's reader: against the recording
// fake link and end to end against ketran-sim.
#include "config.h"
#include "device_link.h"
#include "fake_link.h"
#include "live_page_fixture.h"
#include "main_window.h"
#include "pages/measure/measure.h"
#include "sim_link.h"
#include "started_program.h"
#include "trend/trend_window.h"
#include "ui_helpers.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace trend_window_test {

namespace {

// Label stems of the quantity choices, in the combo box's order.
const char *const stems[] = {"consumption_label", "speed_label", "sound_speed_label"};

// CSV rows (after the header) split into fields.
std::vector<QStringList> csv_rows(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    std::vector<QStringList> rows;
    for (int i = 1; i < lines.size(); ++i)
        rows.push_back(lines[i].split(u';'));
    EXPECT_FALSE(lines.isEmpty());
    if (!lines.isEmpty()) {
        EXPECT_EQ(lines[0], QStringLiteral("Время;Канал;Расход, м3/ч;Скорость пот, м/с;Скорость УЗС, км/с"));
    }
    return rows;
}

class TrendTest : public LivePageTest<Tab5> {
protected:
    TrendTest() : LivePageTest("startread", "stopread") {}
    void make_window()
    {
        make_page();
        window = std::make_unique<TrendWindow>(page.get(), nullptr);
    }
    void TearDown() override
    {
        window.reset();
        LivePageTest::TearDown();
    }
    QString label(const char *stem, int c)
    {
        return find_named<QLabel>(page.get(), QString::fromLatin1(stem) + QString::number(c))->text();
    }
    QString state() { return find_named<QLabel>(window.get(), "trend_state")->text(); }
    // Sets the four channels' flow, velocity and sound speed from `base`.
    void set_values(float base)
    {
        for (int k = 0; k < 4; ++k) {
            link.set_input_float(49576 + 2 * k, base + 10.0f * k + 0.123456f);
            link.set_input_float(49552 + 2 * k, -(base + k) / 100.0f);
            link.set_input_float(49544 + 2 * k, 1.4f + base / 1000.0f + k / 100.0f);
        }
    }
    // Reads until every channel has `passes` more samples, then stops.
    void read_passes(size_t passes)
    {
        const size_t before = window->store().channel(4).samples().size();
        start()->click();
        ASSERT_TRUE(wait_until([&] { return window->store().channel(4).samples().size() >= before + passes; }));
        stop()->click();
        ASSERT_TRUE(wait_until([&] { return idle(); }));
        QCoreApplication::processEvents();
    }
    std::unique_ptr<TrendWindow> window;
};

// The last point of each curve equals the value the page shows, for every
// quantity; the first run's points come before the second's.
TEST_F(TrendTest, LastPointsOfTheCurvesEqualThePagesLabels)
{
    make_window();
    set_values(1);
    read_passes(2);
    set_values(7);
    read_passes(2);
    auto *quantity = find_named<QComboBox>(window.get(), "trend_quantity");
    for (int q = 0; q < 3; ++q) {
        SCOPED_TRACE(stems[q]);
        quantity->setCurrentIndex(q);
        window->refresh();
        for (int c = 1; c <= 4; ++c) {
            QLineSeries *curve = window->curve(c);
            ASSERT_TRUE(curve->isVisible()) << c;
            ASSERT_GE(curve->count(), 4) << c;
            EXPECT_EQ(curve->at(curve->count() - 1).y(), label(stems[q], c).toDouble()) << c;
            EXPECT_NE(curve->at(0).y(), curve->at(curve->count() - 1).y()) << c;
            for (int i = 1; i < curve->count(); ++i)
                ASSERT_LE(curve->at(i - 1).x(), curve->at(i).x()) << c << " " << i;
        }
    }
    EXPECT_EQ(label("consumption_label", 2), "17.12346");
}

// The CSV holds the same points as the curves, every channel and quantity.
TEST_F(TrendTest, CsvHoldsThePointsOfTheCurves)
{
    make_window();
    set_values(3);
    read_passes(3);
    QTemporaryDir dir;
    const QString path = dir.filePath("trend.csv");
    ASSERT_TRUE(window->save_csv(path));
    const std::vector<QStringList> rows = csv_rows(path);
    auto *quantity = find_named<QComboBox>(window.get(), "trend_quantity");
    for (int q = 0; q < 3; ++q) {
        quantity->setCurrentIndex(q);
        window->refresh();
        for (int c = 1; c <= 4; ++c) {
            std::vector<double> from_csv;
            for (const QStringList &r : rows)
                if (r.size() == 5 && r[1] == QString::number(c))
                    from_csv.push_back(r[2 + q].toDouble());
            QLineSeries *curve = window->curve(c);
            ASSERT_EQ(int(from_csv.size()), curve->count()) << q << " " << c;
            for (int i = 0; i < curve->count(); ++i)
                EXPECT_EQ(from_csv[i], curve->at(i).y()) << q << " " << c << " " << i;
            EXPECT_EQ(from_csv.back(), label(stems[q], c).toDouble()) << q << " " << c;
        }
    }
    EXPECT_FALSE(window->save_csv(dir.filePath("missing/trend.csv")));
}

// Channels the page stops reading (fewer channels configured) leave the plot
// and the CSV once reading starts again.
TEST_F(TrendTest, OnlyChannelsThePageReadsArePlotted)
{
    make_window();
    set_values(1);
    read_passes(1);
    set_device(0, 0, 2);
    page->change_tab_measure();
    const size_t before = window->store().channel(2).samples().size();
    start()->click();
    ASSERT_TRUE(wait_until([&] { return window->store().channel(2).samples().size() >= before + 1; }));
    stop()->click();
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    window->refresh();
    for (int c = 1; c <= 4; ++c)
        EXPECT_EQ(window->curve(c)->isVisible(), c <= 2) << c;
    QTemporaryDir dir;
    ASSERT_TRUE(window->save_csv(dir.filePath("trend.csv")));
    for (const QStringList &r : csv_rows(dir.filePath("trend.csv")))
        ASSERT_TRUE(r.value(1) == "1" || r.value(1) == "2") << r.join(u';').toStdString();
}

// The window says when the page is not reading; points only come from passes.
TEST_F(TrendTest, SaysWhenThePageIsNotReading)
{
    make_window();
    EXPECT_TRUE(state().startsWith(QStringLiteral("Нет чтения")));
    for (int c = 1; c <= 4; ++c)
        EXPECT_FALSE(window->curve(c)->isVisible());
    start()->click();
    EXPECT_FALSE(state().startsWith(QStringLiteral("Нет чтения")));
    ASSERT_TRUE(wait_until([&] { return !window->store().channel(4).samples().empty(); }));
    stop()->click();
    EXPECT_TRUE(state().startsWith(QStringLiteral("Нет чтения")));
    // A failed read ends reading: the window says so too.
    link.set_result_of([](const FakeLink::Call &) { return -1; });
    start()->click();
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_TRUE(state().startsWith(QStringLiteral("Нет чтения")));
}

// While paused the curves stand still; resuming shows what was read meanwhile.
TEST_F(TrendTest, PauseFreezesTheCurves)
{
    make_window();
    set_values(1);
    read_passes(1);
    window->refresh();
    const int before = window->curve(1)->count();
    auto *pause = find_named<QPushButton>(window.get(), "trend_pause");
    pause->click();
    set_values(5);
    read_passes(2);
    window->refresh();
    EXPECT_EQ(window->curve(1)->count(), before);
    pause->click();
    EXPECT_GE(window->curve(1)->count(), before + 2);
    EXPECT_EQ(window->curve(1)->at(window->curve(1)->count() - 1).y(), label("consumption_label", 1).toDouble());
}

// Thousands of passes drawn on a plot a few hundred pixels wide: at most a
// lowest and a highest point per pixel column, the spike and dip among them,
// the newest value last; the history keeps every pass.
TEST_F(TrendTest, CurvesDrawAtMostTwoPointsPerPixelColumnAndKeepPeaks)
{
    make_window();
    window->resize(700, 400);
    window->show();
    QCoreApplication::processEvents();
    const size_t before = window->store().channel(1).samples().size();
    const int passes = 5000;
    for (int i = 0; i < passes; ++i) {
        measure::ChannelTexts texts;
        const int v = i == 1234 ? 900 : i == 3456 ? -900 : i % 10;
        texts.values.fill(QString::number(v));
        emit page->channel_shown(1, texts);
    }
    ASSERT_EQ(window->store().channel(1).samples().size(), before + passes);
    window->refresh();
    QLineSeries *curve = window->curve(1);
    double low = 0, high = 0;
    for (int i = 0; i < curve->count(); ++i) {
        low = std::min(low, curve->at(i).y());
        high = std::max(high, curve->at(i).y());
    }
    EXPECT_EQ(high, 900);
    EXPECT_EQ(low, -900);
    EXPECT_EQ(curve->at(curve->count() - 1).y(), 9);
    EXPECT_LE(curve->count(), 2 * window->width() + 1);
    for (int i = 1; i < curve->count(); ++i)
        ASSERT_LE(curve->at(i - 1).x(), curve->at(i).x()) << i;
}

TEST_F(TrendTest, PngExportIsTheChart)
{
    make_window();
    set_values(2);
    read_passes(2);
    window->resize(900, 500);
    QTemporaryDir dir;
    const QString path = dir.filePath("trend.png");
    ASSERT_TRUE(window->save_png(path));
    const QImage image(path);
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 400);
    EXPECT_FALSE(window->save_png(dir.filePath("missing/trend.png")));
}

// The connection bar's last button opens the window, which then follows the
// window's own measurements page.
TEST(TrendMainWindow, BarButtonOpensTheTrendOfTheMeasurementsPage)
{
    FakeLink link;
    set_device_link(&link);
    {
        MainWindow w;
        auto *button = find_named<QPushButton>(&w, "trend_open");
        EXPECT_EQ(button->text(), QStringLiteral("График"));
        auto *trend = w.findChild<TrendWindow *>();
        ASSERT_NE(trend, nullptr);
        EXPECT_FALSE(trend->isVisible());
        button->click();
        EXPECT_TRUE(trend->isVisible());
        EXPECT_EQ(trend->windowTitle(), QStringLiteral("График"));
        EXPECT_TRUE(trend->isWindow());
        EXPECT_TRUE(link.calls().empty());  // opening it reads nothing
        w.notebook->setCurrentWidget(w.measure_tab);
        link.set_input_float(49576, 4.5f);
        find_named<QPushButton>(w.measure_tab, "startread")->click();
        ASSERT_TRUE(wait_until([&] { return !trend->store().channel(1).samples().empty(); }));
        find_named<QPushButton>(w.measure_tab, "stopread")->click();
        ASSERT_TRUE(wait_until([&] { return find_named<QPushButton>(w.measure_tab, "startread")->isEnabled(); }));
        EXPECT_EQ(trend->store().channel(1).samples().back().values[0], 4.5);
        if (const QByteArray shot = qgetenv("TREND_SCREENSHOT"); !shot.isEmpty())
            w.grab().save(QString::fromLocal8Bit(shot) + ".main.png");
    }
    config::tab_num = 0;
    set_device_link(nullptr);
}

// End to end: four curves whose last points are the values on the page.
// With TREND_SCREENSHOT set, the window is saved there as a picture.
TEST(TrendSim, FourCurvesEndAtThePagesValues)
{
    SimSession session({"--channels", "4"});
    set_device(0, 0, 4);
    config::tab_num = Tab5::page_index;
    {
        Tab5 page(nullptr);
        TrendWindow window(&page, nullptr);
        window.resize(1000, 600);
        window.show();
        find_named<QPushButton>(&page, "startread")->click();
        const QByteArray shot = qgetenv("TREND_SCREENSHOT");
        const size_t passes = shot.isEmpty() ? 8 : 300;
        ASSERT_TRUE(wait_until([&] { return window.store().channel(4).samples().size() >= passes; }, 60000));
        find_named<QPushButton>(&page, "stopread")->click();
        ASSERT_TRUE(wait_until([&] { return find_named<QPushButton>(&page, "startread")->isEnabled(); }));
        QCoreApplication::processEvents();
        window.refresh();
        for (int c = 1; c <= 4; ++c) {
            QLineSeries *curve = window.curve(c);
            ASSERT_GE(curve->count(), 8) << c;
            EXPECT_EQ(curve->at(curve->count() - 1).y(),
                      find_named<QLabel>(&page, QStringLiteral("consumption_label%1").arg(c))->text().toDouble())
                << c;
        }
        if (!shot.isEmpty())
            window.grab().save(QString::fromLocal8Bit(shot));
    }
    config::tab_num = 0;
}

}  // namespace

// From the program's own start-up against ketran-sim: after a long reading
// the trend draws at most a lowest and a highest point per pixel column, the
// spike and dip among them, and ends at the value the page shows.
TEST(TrendProgram, LongReadingIsDrawnPerPixelColumnWithItsPeaks)
{
    SimProcess sim({"--freeze"});
    StartedProgram program(sim, {"--connect"});
    ASSERT_TRUE(program.wait_connected());
    MainWindow &w = program.window();
    find_named<QPushButton>(&w, "trend_open")->click();
    auto *trend = w.findChild<TrendWindow *>();
    ASSERT_NE(trend, nullptr);
    w.notebook->setCurrentIndex(Tab5::page_index);
    Tab5 *page = w.measure_tab;
    ASSERT_NE(page, nullptr);
    // Earlier passes of channel 1, many more than the plot has pixel columns.
    const int passes = 5000;
    for (int i = 0; i < passes; ++i) {
        measure::ChannelTexts texts;
        const int v = i == 1234 ? 1000000 : i == 3456 ? -1000000 : i % 10;
        texts.values.fill(QString::number(v));
        emit page->channel_shown(1, texts);
    }
    find_named<QPushButton>(page, "startread")->click();
    ASSERT_TRUE(wait_until([&] { return trend->store().channel(1).samples().size() >= size_t(passes) + 2; }));
    find_named<QPushButton>(page, "stopread")->click();
    ASSERT_TRUE(wait_until([&] { return find_named<QPushButton>(page, "startread")->isEnabled(); }));
    trend->refresh();
    QLineSeries *curve = trend->curve(1);
    ASSERT_TRUE(curve->isVisible());
    double low = 0, high = 0;
    for (int i = 0; i < curve->count(); ++i) {
        low = std::min(low, curve->at(i).y());
        high = std::max(high, curve->at(i).y());
    }
    EXPECT_EQ(high, 1000000);
    EXPECT_EQ(low, -1000000);
    EXPECT_LE(curve->count(), 2 * trend->width() + 1);
    EXPECT_EQ(curve->at(curve->count() - 1).y(),
              find_named<QLabel>(page, "consumption_label1")->text().toDouble());
}

}  // namespace trend_window_test
