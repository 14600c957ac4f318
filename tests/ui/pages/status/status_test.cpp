// Status page against the recording fake link and against ketran-sim.
#include "config.h"
#include "device_link.h"
#include "fake_link.h"
#include "live_page_fixture.h"
#include "sim_link.h"
#include "registers.h"
#include "sim_fixture.h"
#include "pages/status/status.h"
#include "ui_helpers.h"
#include "shared/indicators.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace status_test {

namespace {

// Checks how the status page turns one flag word per channel into a column of 15 circles, red for
// a set bit and grey for a clear one. Most tests put words into the fake link's input registers,
// build the page, press start and compare the page's colours with those column() works out from
// the same word. Reading goes on after the click has returned, so the tests wait for a condition
// before they check. The device settings must be in place before the page is built, because they
// decide how many columns it gets. The last test repeats the comparison on the real link with a
// simulator.
const QColor grey = indicator_color::clear;
const QColor red = indicator_color::alarm;

// Protocol address of channel c's flag word.
int word_address(int c)
{
    // Channels count from 1 and their words lie side by side: channel 1 is at 16492, channel 4 at
    // 16495.
    return 16492 + c - 1;
}

// Expected circle colours of one channel's column, bit 0 first.
QList<QColor> column(int word)
{
    QList<QColor> r;
    // Stops at bit 14, as bit 15 has no circle. Word 5 gives red for bits 0 and 2 and grey for the
    // other 13.
    for (int bit = 0; bit < 15; ++bit)
        r << ((word >> bit) & 1 ? red : grey);
    return r;
}

class StatusTest : public LivePageTest<Tab6> {
protected:
    StatusTest() : LivePageTest("startstateread", "stopstateread") {}
    // The page returns the columns one after another in a single list, 15 colours each, so channel
    // 2 starts at index 15.
    QList<QColor> colors(int channel) { return page->indicator_colors().mid(15 * (channel - 1), 15); }
};

// The last word, 65533, has all bits set but bit 1. Its bit 15 must leave no trace, just as 32768
// alone shows no red at all.
TEST(StatusFlags, BitsZeroToFourteenShowRedBitFifteenNever)
{
    const struct {
        int word;
        std::vector<int> red_bits;
    } cases[] = {{0, {}},
                 {1, {0}},
                 {16384, {14}},
                 {32768, {}},
                 {32767, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
                 {65535 - 2, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}};
    for (const auto &c : cases) {
        const auto colors = status::flag_colors(c.word);
        for (int bit = 0; bit < 15; ++bit) {
            const bool set = std::find(c.red_bits.begin(), c.red_bits.end(), bit) != c.red_bits.end();
            EXPECT_EQ(colors[bit], set ? red : grey) << "word " << c.word << " bit " << bit;
        }
    }
    EXPECT_EQ(status::indicator_texts().value(0), QStringLiteral("F > Fмакс"));
    EXPECT_EQ(status::indicator_texts().value(14), QStringLiteral("Набор времени инерции"));
    // One text for each circle, so the position of a text is also its bit number.
    EXPECT_EQ(status::indicator_texts().size(), 15);
}

// The words read, the columns built and the columns updated are listed apart because they can
// differ: a word may be read without a column to show it, and a column may stand without its word
// being read.
struct WordCase {
    int device, dev, number_channel;
    std::vector<int> read;     // flag words read each pass, in order
    int built;                 // columns built
    std::vector<int> updated;  // columns that turn red
};

class StatusChannels : public StatusTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(StatusChannels, ReadsTheWordsOfTheTableAndUpdatesBuiltColumns)
{
    const WordCase &c = GetParam();
    // Has to come before make_page(), which builds the columns from these settings.
    set_device(c.device, c.dev, c.number_channel);
    for (int ch = 1; ch <= 4; ++ch)
        link.input[word_address(ch)] = 32767;
    make_page();
    EXPECT_EQ(page->indicator_colors().size(), 15 * c.built);
    // A header label exists exactly for the columns that were built.
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("channel_header%1").arg(ch)) != nullptr, ch <= c.built);
    start()->click();
    // Two whole passes are awaited, to see that the second repeats the order of the first. Reading
    // words 1, 2 and 4 gives the calls 1, 2, 4, 1, 2, 4.
    ASSERT_TRUE(wait_until([&] { return link.calls().size() >= 2 * c.read.size(); }));
    // A word that has been read is not yet a circle that has been drawn. Channel 1 is updated in
    // all the configurations, so its column can be waited for.
    ASSERT_TRUE(wait_until([&] { return colors(1) == column(32767); }));
    stop()->click();
    const auto calls = link.calls();
    for (size_t i = 0; i < 2 * c.read.size(); ++i) {
        EXPECT_EQ(calls[i].op, "read_discrete_input");
        EXPECT_EQ(calls[i].address, word_address(c.read[i % c.read.size()])) << i;
    }
    // All four words were set to 32767, so a column still grey is one whose word was not used.
    for (int ch = 1; ch <= c.built; ++ch) {
        const bool updated = std::find(c.updated.begin(), c.updated.end(), ch) != c.updated.end();
        EXPECT_EQ(colors(ch), column(updated ? 32767 : 0)) << ch;
    }
}

// With device 0 the channel number counts, and 0 channels still gives one column. With device 1
// the second value decides the columns: 7 builds two and 2 builds one, even with four channels
// set.
INSTANTIATE_TEST_SUITE_P(Configurations, StatusChannels,
                         ::testing::Values(WordCase{0, 0, 4, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
                                           WordCase{0, 0, 0, {1}, 1, {1}}, WordCase{1, 7, 2, {1, 2}, 2, {1, 2}},
                                           WordCase{
                                               1, 7, 4, {1, 2, 4}, 2, {1, 2}},  // channel 4's word is read, not shown
                                           WordCase{1, 2, 4, {1}, 1, {1}},
                                           WordCase{2, 0, 4, {1}, 4, {1}}));  // unknown type: four columns, one read

// Four different words show that no column takes its neighbour's flags. Channel 4 has only bit 15
// set and must stay grey.
TEST_F(StatusTest, EachColumnShowsItsChannelsFlags)
{
    link.input[word_address(1)] = 1;
    link.input[word_address(2)] = 16384;
    link.input[word_address(3)] = 32767;
    link.input[word_address(4)] = 32768;
    make_page();
    start()->click();
    ASSERT_TRUE(wait_until([&] { return colors(3) == column(32767); }));
    // Checked without a further wait, because the circles change only once a whole pass is in.
    EXPECT_EQ(colors(1), column(1));
    EXPECT_EQ(colors(2), column(16384));
    EXPECT_EQ(colors(4), column(0));
    link.set_input32(word_address(3), 0);  // words 3 and 4 to 0: channel 3 clears
    ASSERT_TRUE(wait_until([&] { return colors(3) == column(0); }));
    stop()->click();
    EXPECT_TRUE(idle());
}

// With a channel number of 0 a pass is a single word, so one call means that the failed read was
// not tried again.
TEST_F(StatusTest, BeforeAnyConnectionTheFirstReadShowsTheErrorAndEndsReading)
{
    set_device(0, 0, 0);
    link.silent = true;
    MessageBoxWatcher boxes;
    make_page();
    start()->click();
    ASSERT_TRUE(wait_until([&] { return idle() && !boxes.boxes.empty(); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Ошибка чтения данных"));
    EXPECT_EQ(link.calls().size(), 1u);
}

// A failed pass shows nothing: the circles keep the colours of the last
// complete pass, and no circle changes before every word of a pass is in.
TEST_F(StatusTest, FailedPassChangesNoCircle)
{
    // The number of reads that succeed before the failure, and the word the circles must show
    // afterwards. With 6 good reads, pass 1 has shown word 5; with 2, no pass was complete and the
    // circles stay grey.
    const struct {
        int good_reads;
        int shown_word;
    } cases[] = {
        {4 + 2, 5},  // pass 1 complete, pass 2 fails at channel 3
        {2, 0},      // pass 1 fails at channel 3 after two good words
    };
    for (const auto &c : cases) {
        for (int ch = 1; ch <= 4; ++ch)
            link.input[word_address(ch)] = 5;
        std::atomic<int> reads{0};
        // With 6 good reads the seventh call is the first to fail, and it must also be the last,
        // which makes 7 calls.
        link.result_of = [&](const FakeLink::Call &) { return ++reads > c.good_reads ? -1 : 0; };
        link.clear_calls();
        MessageBoxWatcher boxes;
        make_page();
        start()->click();
        ASSERT_TRUE(wait_until([&] { return idle() && !boxes.boxes.empty(); }));
        EXPECT_EQ(link.calls().size(), size_t(c.good_reads + 1));
        for (int ch = 1; ch <= 4; ++ch)
            EXPECT_EQ(colors(ch), column(c.shown_word)) << ch;
        // The result function refers to this round's counter, so the page must be gone before the
        // round ends.
        page.reset();
    }
}

TEST_F(StatusTest, LeavingThePageEndsReadingAndGreysEveryCircle)
{
    link.input[word_address(1)] = 32767;
    make_page();
    start()->click();
    ASSERT_TRUE(wait_until([&] { return colors(1) == column(32767); }));
    // Any index other than the page's own means that another tab is in front; the page acts on it
    // when change_tab_status() is called.
    config::tab_num = Tab6::page_index - 1;
    page->change_tab_status();
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    config::tab_num = Tab6::page_index;
    // Coming back must not start reading again by itself. The events are processed next, so that a
    // queued start would show.
    page->change_tab_status();
    QCoreApplication::processEvents();
    EXPECT_TRUE(idle());
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(colors(ch), column(0)) << ch;
}

// The words are read directly first and the page's circles are compared with them later, so they
// must not change in between.
TEST(StatusSim, ShowsTheSimulatorsFlagWords)
{
    SimProcess sim({"--channels", "4", "--freeze"});
    DeviceLink *link = open_sim_link(sim);
    set_device(0, 0, 4);
    config::tab_num = Tab6::page_index;
    std::vector<int> words;
    for (int c = 1; c <= 4; ++c)
        words.push_back(*reg::read_16_input(status::f_max_reg[c - 1]));
    {
        // The inner block destroys the page before the link is closed.
        Tab6 page(nullptr);
        find_named<QPushButton>(&page, "startstateread")->click();
        auto shown = [&] {
            for (int c = 1; c <= 4; ++c)
                if (page.indicator_colors().mid(15 * (c - 1), 15) != column(words[c - 1]))
                    return false;
            return true;
        };
        // A real exchange with another process takes longer than the fake, hence the limit of 10
        // seconds.
        EXPECT_TRUE(wait_until(shown, 10000));
        find_named<QPushButton>(&page, "stopstateread")->click();
    }
    // This test has no fixture to clean up, so it puts the link, return_code and the tab number
    // back itself.
    link->close_connection();
    return_code = -1;
    set_device_link(nullptr);
    config::tab_num = 0;
}

}  // namespace

}  // namespace status_test
