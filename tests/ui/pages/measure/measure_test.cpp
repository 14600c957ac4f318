// Measurements page against the recording fake link and against ketran-sim.
#include "config.h"
#include "device_link.h"
#include "fake_link.h"
#include "live_page_fixture.h"
#include "sim_link.h"
#include "pages/measure/measure.h"
#include "registers.h"
#include "sim_fixture.h"
#include "ui_helpers.h"
#include "volume_text.h"
#include "shared/indicators.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace measure_test {

namespace {

using Read = std::pair<std::string, int>;  // operation, protocol address

const std::string entry = "read_reg_entry_input";
const std::string whole = "read_discrete_input32";
const std::string word = "read_discrete_input";

// The reads of one channel in pass order.
std::vector<Read> channel_reads(int channel)
{
    const int k = channel - 1;
    const int flow = 49576 + 2 * k, velocity = 49552 + 2 * k, sound = 49544 + 2 * k;
    const int difference = 49472 + 2 * k, half = 49480 + 2 * k, state = 16492 + k;
    const int volume = 32810 + 32 * k;
    if (channel == 1)
        return {{entry, flow},       {entry, velocity}, {whole, volume},     {entry, volume + 2}, {whole, volume + 4},
                {entry, volume + 6}, {entry, sound},    {entry, difference}, {entry, half},       {word, state}};
    return {{whole, volume},   {entry, volume + 2}, {whole, volume + 4}, {entry, volume + 6}, {entry, flow},
            {entry, velocity}, {entry, sound},      {entry, difference}, {entry, half},       {word, state}};
}

std::vector<Read> pass_reads(const std::vector<int> &channels)
{
    std::vector<Read> r;
    for (int c : channels)
        for (const Read &x : channel_reads(c))
            r.push_back(x);
    return r;
}

std::vector<Read> reads_of(const FakeLink &link)
{
    std::vector<Read> r;
    for (const auto &c : link.calls())
        r.emplace_back(c.op, c.address);
    return r;
}

class MeasureTest : public LivePageTest<Tab5> {
protected:
    MeasureTest() : LivePageTest("startread", "stopread") {}
    QString text(const QString &name) { return find_named<QLabel>(page.get(), name)->text(); }
    bool has(const QString &name) { return page->findChild<QWidget *>(name) != nullptr; }
};

struct ChannelCase {
    int device, dev, number_channel;
    std::vector<int> channels;  // built and read
};

class MeasureChannels : public MeasureTest, public ::testing::WithParamInterface<ChannelCase> {};

// Every pass reads the shown channels' ten values in the fixed order, channel
// 1 first (flow rate first), the others volumes first.
TEST_P(MeasureChannels, BuildsColumnsAndReadsEachPassInOrder)
{
    const ChannelCase &c = GetParam();
    set_device(c.device, c.dev, c.number_channel);
    make_page();
    for (int k = 1; k <= 4; ++k) {
        const bool shown = std::find(c.channels.begin(), c.channels.end(), k) != c.channels.end();
        EXPECT_EQ(has(QStringLiteral("channel_label%1").arg(k)), shown) << k;
        EXPECT_EQ(has(QStringLiteral("consumption_label%1").arg(k)), shown) << k;
    }
    const std::vector<Read> pass = pass_reads(c.channels);
    start()->click();
    EXPECT_TRUE(stop()->isEnabled());
    EXPECT_FALSE(start()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return link.calls().size() >= 2 * pass.size(); }));
    stop()->click();
    EXPECT_TRUE(idle());
    const std::vector<Read> reads = reads_of(link);
    for (size_t i = 0; i < 2 * pass.size(); ++i)
        ASSERT_EQ(reads[i], pass[i % pass.size()]) << "read " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, MeasureChannels,
    ::testing::Values(ChannelCase{0, 0, 4, {1, 2, 3, 4}},  // multichannel, four channels: 40 reads a pass
                      ChannelCase{0, 0, 2, {1, 2}}, ChannelCase{1, 7, 2, {1, 2}},  // two two-beam channels
                      ChannelCase{1, 7, 4, {1, 2}}, ChannelCase{1, 3, 4, {1}},     // any other multibeam configuration
                      ChannelCase{1, 1, 2, {1}}));

TEST_F(MeasureTest, ShowsValuesAsTheRegisterLayerFormatsThem)
{
    link.set_input_float(49576, 12.3456789f);  // ch1 flow
    link.set_input_float(49552, -1.25f);       // ch1 velocity
    link.set_input32(32810, 12);               // ch1 V+ whole
    link.set_input_float(32812, 0.99996f);     // ch1 V+ fraction: carries
    link.set_input32(32814, 3);
    link.set_input_float(32816, 0.0001f);
    link.set_input_float(49544, 1.4823456f);  // sound speed, 5 decimals
    link.set_input_float(49548, 1.4823456f);  // channel 3: 4 decimals
    link.set_input_float(49472, 0.015f);
    link.set_input_float(49480, 35.5f);
    link.input[16493] = 1;  // channel 2 state: a flag set
    make_page();
    start()->click();
    ASSERT_TRUE(wait_until([&] {
        return text("state_label2") == QStringLiteral("есть НС") &&
               text("sound_speed_label3") != QStringLiteral("0.00000");
    }));
    stop()->click();
    EXPECT_EQ(text("channel_label1"), QStringLiteral("Канал1"));
    EXPECT_EQ(text("channel_label4"), QStringLiteral("Канал4"));
    EXPECT_EQ(text("consumption_label1"), "12.34568");
    EXPECT_EQ(text("speed_label1"), "-1.2500");
    EXPECT_EQ(text("volume_plus_label1"), "13.0000");
    EXPECT_EQ(text("volume_minus_label1"), "-3.0001");
    EXPECT_EQ(text("volume_sum_label1"), "9.9999");
    EXPECT_EQ(text("sound_speed_label1"), "1.48235");
    EXPECT_EQ(text("sound_speed_label3"), "1.4823");
    EXPECT_EQ(text("time_difference_label1"), "0.01500");
    EXPECT_EQ(text("half_sum_label1"), "35.50000");
    EXPECT_EQ(text("volume_minus_label2"), "0.0000");
    EXPECT_EQ(text("state_label1"), QStringLiteral("Норма"));
    EXPECT_EQ(find_named<Circle>(page.get(), "state_indicator1")->color(), indicator_color::normal);
    EXPECT_EQ(find_named<Circle>(page.get(), "state_indicator2")->color(), indicator_color::alarm);
}

TEST_F(MeasureTest, BeforeAnyConnectionOneColumnAndTheFirstReadEndsReading)
{
    set_device(0, 0, 0);
    link.silent = true;
    MessageBoxWatcher boxes;
    make_page();
    EXPECT_TRUE(has("channel_label1"));
    EXPECT_FALSE(has("channel_label2"));
    start()->click();
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(reads_of(link), (std::vector<Read>{{entry, 49576}}));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(text("consumption_label1"), "0.00000");
    EXPECT_TRUE(text("reader_note").endsWith(QStringLiteral(": канал закрыт."))) << text("reader_note").toStdString();
}

class MeasureFailure : public MeasureTest, public ::testing::WithParamInterface<int> {};

// Whatever read of the pass fails, reading ends there without a message box;
// channels completed earlier in the pass show their values, the failing
// channel keeps its initial texts, and the line beside the buttons says the
// values are no longer live.
TEST_P(MeasureFailure, FailedReadEndsReadingWithANoteNotABox)
{
    const int failing = GetParam();
    const std::vector<Read> pass = pass_reads({1, 2, 3, 4});
    for (int c = 1; c <= 4; ++c)
        link.set_input_float(49576 + 2 * (c - 1), 1.5f);
    link.result_of = [&](const FakeLink::Call &call) { return Read{call.op, call.address} == pass[failing] ? -1 : 0; };
    return_code = 0;  // the link is open: the meter did not answer
    MessageBoxWatcher boxes;
    make_page();
    start()->click();
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    QCoreApplication::processEvents();
    const std::vector<Read> reads = reads_of(link);
    EXPECT_EQ(reads, std::vector<Read>(pass.begin(), pass.begin() + failing + 1));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(text("reader_note").startsWith(QStringLiteral("Чтение остановлено в ")));
    // Values of this run are on the page only once a channel was completed.
    EXPECT_TRUE(text("reader_note")
                    .endsWith(failing >= 10
                                  ? QStringLiteral(": прибор не ответил. Показаны последние прочитанные значения.")
                                  : QStringLiteral(": прибор не ответил.")))
        << text("reader_note").toStdString();
    for (int c = 1; c <= 4; ++c) {
        const bool completed = c - 1 < failing / 10;
        EXPECT_EQ(text(QStringLiteral("consumption_label%1").arg(c)), completed ? "1.50000" : "0.00000") << c;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRead, MeasureFailure, ::testing::Range(0, 40));

TEST_F(MeasureTest, LeavingThePageEndsReadingAndRestoresInitialTexts)
{
    link.set_input_float(49576, 2.5f);
    link.input[16492] = 4;
    make_page();
    start()->click();
    ASSERT_TRUE(wait_until([&] { return text("consumption_label1") == "2.50000"; }));
    config::tab_num = Tab5::page_index + 1;
    page->change_tab_measure();
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    config::tab_num = Tab5::page_index;
    page->change_tab_measure();
    QCoreApplication::processEvents();
    EXPECT_TRUE(idle());
    EXPECT_EQ(text("consumption_label1"), "0.00000");
    EXPECT_EQ(text("speed_label1"), "0.0000");
    EXPECT_EQ(text("volume_sum_label1"), "0.0000");
    EXPECT_EQ(text("sound_speed_label1"), "0.00000");
    EXPECT_EQ(text("half_sum_label1"), "0.0000");
    EXPECT_EQ(text("state_label1"), QStringLiteral("Норма"));
    EXPECT_EQ(find_named<Circle>(page.get(), "state_indicator1")->color(), indicator_color::normal);
    EXPECT_EQ(text("reader_note"), QString());  // no read failed
}

// A connect while the page is shown raises number_channel without a rebuild:
// only the built column is read.
TEST_F(MeasureTest, ChannelsNotBuiltAreNotRead)
{
    set_device(0, 0, 1);
    make_page();
    config::number_channel = 4;
    start()->click();
    ASSERT_TRUE(wait_until([&] { return link.calls().size() >= 20; }));
    stop()->click();
    const std::vector<Read> reads = reads_of(link), pass = pass_reads({1});
    for (size_t i = 0; i < 20; ++i)
        ASSERT_EQ(reads[i], pass[i % 10]) << i;
}

// "Старт чтения" right after "Стоп чтения" waits for the finishing pass: the
// link never sees two readers' passes interleaved.
TEST_F(MeasureTest, RestartWhileFinishingRunsOneReaderAtATime)
{
    set_device(0, 0, 1);
    make_page();
    for (int round = 0; round < 5; ++round) {
        start()->click();
        const size_t before = link.calls().size();
        ASSERT_TRUE(wait_until([&] { return link.calls().size() > before + 3; }));
        stop()->click();
        EXPECT_TRUE(idle());
    }
    start()->click();
    page->startread();  // a second start while reading is ignored
    EXPECT_FALSE(start()->isEnabled());
    page.reset();  // closing joins the reader
    const std::vector<Read> reads = reads_of(link), pass = pass_reads({1});
    size_t i = 0;
    for (; i < reads.size(); ++i)
        if (reads[i] != pass[i % 10])
            break;
    // Only the very last pass may be cut short, by the close.
    EXPECT_EQ(i, reads.size());
}

// End to end: the page shows what the simulator's registers hold, as the
// register layer formats them.
TEST(MeasureSim, ShowsTheSimulatorsRegisters)
{
    SimProcess sim({"--channels", "4", "--freeze"});
    DeviceLink *link = open_sim_link(sim);
    set_device(0, 0, 4);
    config::tab_num = Tab5::page_index;
    {
        Tab5 page(nullptr);
        auto label = [&](const char *stem, int c) {
            return find_named<QLabel>(&page, QString::fromLatin1(stem) + QString::number(c))->text();
        };
        find_named<QPushButton>(&page, "startread")->click();
        ASSERT_TRUE(wait_until([&] { return label("half_sum_label", 4) != "0.0000"; }, 10000));
        find_named<QPushButton>(&page, "stopread")->click();
        for (int c = 1; c <= 4; ++c) {
            const int k = c - 1;
            EXPECT_EQ(label("consumption_label", c), reg::read_entry_input(349577 + 2 * k, format_float5).text());
            EXPECT_EQ(label("speed_label", c), reg::read_entry_input(349553 + 2 * k, format_float4).text());
            EXPECT_EQ(label("sound_speed_label", c),
                      reg::read_entry_input(349545 + 2 * k, c == 3 ? format_float4 : format_float5).text());
            EXPECT_EQ(label("time_difference_label", c), reg::read_entry_input(349473 + 2 * k, format_float5).text());
            EXPECT_EQ(label("half_sum_label", c), reg::read_entry_input(349481 + 2 * k, format_float5).text());
            const VolumeTexts v = volume_texts(*reg::read_discrete32_input(332811 + 32 * k),
                                               reg::read_entry_input(332813 + 32 * k, format_float4).text(),
                                               *reg::read_discrete32_input(332815 + 32 * k),
                                               reg::read_entry_input(332817 + 32 * k, format_float4).text());
            EXPECT_EQ(label("volume_plus_label", c), v.plus);
            EXPECT_EQ(label("volume_minus_label", c), v.minus);
            EXPECT_EQ(label("volume_sum_label", c), v.sum);
            const bool alarm = *reg::read_16_input(316493 + k) != 0;
            EXPECT_EQ(label("state_label", c), alarm ? QStringLiteral("есть НС") : QStringLiteral("Норма"));
        }
    }
    link->close_connection();
    return_code = -1;
    set_device_link(nullptr);
    config::tab_num = 0;
}

// A silent meter and a huge attempts count: the reader never ends by itself.
// The adapter pulled mid-read ends it at once; closing the page while it waits
// on the meter returns after the answer in progress.
TEST(MeasureSim, PulledAdapterOrClosedPageEndsAReaderWaitingOnASilentMeter)
{
    for (const bool pull : {true, false}) {
        SCOPED_TRACE(pull ? "adapter pulled" : "page closed");
        auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--drop", "1"});
        DeviceLink *link = real_device_link();
        ASSERT_EQ(link->build_server(1, sim->link().c_str(), 115200, 'N', 0, 300000, 0, 20000), 0);
        return_code = 0;
        set_device(0, 0, 4);
        config::number_of_retries = 100000;
        config::tab_num = Tab5::page_index;
        auto page = std::make_unique<Tab5>(nullptr);
        auto *start = find_named<QPushButton>(page.get(), "startread");
        start->click();
        ASSERT_FALSE(start->isEnabled());
        QTest::qWait(700);  // a few attempts in
        if (pull) {
            sim->stop();
            EXPECT_TRUE(wait_until([&] { return start->isEnabled(); }, 20000)) << "the reader did not end";
        }
        page.reset();  // joins the reader: returns only once it has ended
        link->close_connection();
        return_code = -1;
    }
    config::number_of_retries = 1;
    set_device_link(nullptr);
    config::tab_num = 0;
}

}  // namespace

}  // namespace measure_test
