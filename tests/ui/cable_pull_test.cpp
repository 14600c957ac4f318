// Cable pull: the simulated meter goes away while a page talks to it through
// the program's window: killed (SIGKILL, its pty gone at once, as when the
// adapter is pulled) or stopped (SIGSTOP, the pty still there but nothing
// answers, as when the line to the meter is cut). Each live reader, an
// archive read, a calibration procedure and a button sequence must end the
// way its page says, within a few response timeouts, while the window keeps
// running; a pulled adapter also closes the link, with one message saying so.
// Then the window's own connect reaches a meter on the same path again and
// the same work reads that meter's values.
#include "config.h"
#include "device_link.h"
#include "main_window.h"
#include "pages/archives/archives.h"
#include "pages/calibration/calibration.h"
#include "pages/doser/doser.h"
#include "pages/measure/measure.h"
#include "pages/program_params/program_params.h"
#include "pages/status/status.h"
#include "pages/system_settings/system_settings.h"
#include "registers.h"
#include "shared/gui_wait.h"
#include "shared/indicators.h"
#include "sim_log.h"
#include "sim_link.h"
#include "ui_helpers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cable_pull_test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The link as the tests open it: 0.3 s response timeout, three attempts (a
// machine busy with other work may hold up one answer past the timeout).
constexpr int response_ms = 300;
constexpr int attempts = 3;
// Every case must show its end this soon after the meter went away: a
// generous bound on the reads of one step, each of its attempts waiting the
// response timeout.
constexpr int end_deadline_ms(int reads_per_step)
{
    return reads_per_step * 3 * attempts * response_ms + 2000;
}
// No pause of the GUI thread may be longer than this.
constexpr auto longest_allowed_gap = 1000ms;

// ---- The simulator's request log ----

// One logged register request (archive requests are not among them).
std::optional<LoggedRequest> parse_register_line(const std::string &line)
{
    auto l = parse_logged_request(line);
    if (l && l->fc == 65)
        return std::nullopt;
    return l;
}

// Log lines from `from` on.
std::vector<std::string> lines_since(const SimProcess &sim, std::size_t from)
{
    std::vector<std::string> all = sim.log_lines();
    if (from >= all.size())
        return {};
    return {all.begin() + static_cast<long>(from), all.end()};
}

int count_requests(const std::vector<std::string> &lines, int fc, int addr = -1)
{
    int n = 0;
    for (const std::string &line : lines) {
        const auto l = parse_register_line(line);
        if (l && l->fc == fc && (addr < 0 || l->addr == addr))
            ++n;
    }
    return n;
}

int count_archive_requests(const std::vector<std::string> &lines)
{
    int n = 0;
    for (const std::string &line : lines)
        n += line.rfind("{\"fc\":65,", 0) == 0 ? 1 : 0;
    return n;
}

// The values of the last logged request of function `fc` at `addr` with
// `count` registers.
std::optional<std::vector<unsigned>> last_values(const SimProcess &sim, int fc, int addr, int count)
{
    std::optional<std::vector<unsigned>> found;
    for (const std::string &line : sim.log_lines()) {
        const auto l = parse_register_line(line);
        if (l && l->fc == fc && l->addr == addr && l->count == count && int(l->values.size()) == count)
            found = l->values;
    }
    return found;
}

// A float the meter answered for two registers, high word first, as text
// with `decimals` decimals; empty when the log has no such answer.
QString logged_float(const SimProcess &sim, int fc, int addr, int decimals)
{
    const auto v = last_values(sim, fc, addr, 2);
    if (!v)
        return {};
    const uint32_t bits = ((*v)[0] << 16) | ((*v)[1] & 0xFFFF);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, double(f));
    return QString::fromLatin1(text);
}

// A 16-bit value the meter answered; -1 when the log has none.
long logged_word(const SimProcess &sim, int fc, int addr)
{
    const auto v = last_values(sim, fc, addr, 1);
    return v ? long((*v)[0]) : -1;
}

// Date-time text of `t` seconds since 01/01/70, as the pages show it.
QString date_text(int64_t t)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &tm);
    return QString::fromLatin1(text);
}

// ---- The window and what it shows ----

// Notes how regularly the GUI thread gets round to its timers.
class PaintProbe {
public:
    PaintProbe()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ticks_.push_back(Clock::now()); });
        timer_.start();
    }
    // The longest pause between two ticks (or from the last tick to now)
    // after `from`.
    std::chrono::milliseconds longest_gap_since(Clock::time_point from) const
    {
        Clock::duration longest{0};
        Clock::time_point previous = from;
        for (const Clock::time_point t : ticks_) {
            if (t < from)
                continue;
            longest = std::max(longest, t - previous);
            previous = t;
        }
        longest = std::max(longest, Clock::now() - previous);
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    }

private:
    QTimer timer_;
    std::vector<Clock::time_point> ticks_;
};

// How the meter goes away.
enum class Pull {
    vanished,  // the adapter pulled: the simulator killed, its pty gone
    silent,    // the line to the meter cut, the adapter still there: the simulator stopped
};

// Pulls the meter from another thread as soon as its log shows the work
// under way (what `ready` asks of the lines logged since `from`).
class Puller {
public:
    using Ready = std::function<bool(const std::vector<std::string> &)>;
    Puller(SimProcess &sim, Pull how, std::size_t from, Ready ready)
    {
        thread_ = std::thread([this, &sim, how, from, ready = std::move(ready)] {
            const auto give_up = Clock::now() + 15s;
            while (!cancel_ && Clock::now() < give_up) {
                if (ready(lines_since(sim, from))) {
                    if (how == Pull::vanished)
                        sim.kill();
                    else
                        sim.pause();
                    pulled_at_ = Clock::now();
                    pulled_ = true;
                    return;
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~Puller()
    {
        cancel_ = true;
        thread_.join();
    }
    bool pulled() const { return pulled_.load(); }
    // Valid once pulled() holds.
    Clock::time_point pulled_at() const { return pulled_at_; }
    int ms_since_pull() const
    {
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pulled_at_).count());
    }

private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> pulled_{false};
    Clock::time_point pulled_at_;
    std::thread thread_;
};

struct Box {
    QString title, text;
    bool operator==(const Box &) const = default;
};

std::vector<Box> boxes_of(const MessageBoxWatcher &w)
{
    std::vector<Box> r;
    for (const auto &b : w.boxes)
        r.push_back({b.title, b.text});
    return r;
}

void PrintTo(const Box &b, std::ostream *os)
{
    *os << '{' << b.title.toStdString() << " / " << b.text.toStdString() << '}';
}

// What a case's steps work on.
struct Bench {
    MainWindow &w;
    QWidget *page;
    Pull how;
    // The range of the archive read, set when its case prepares.
    int64_t archive_from = 0;
    int archive_hours = 0;
};

template <class W> W *named_in(QWidget *page, const char *name)
{
    return find_named<W>(page, QString::fromLatin1(name));
}

bool enabled(QWidget *page, const char *name)
{
    return named_in<QPushButton>(page, name)->isEnabled();
}

QString text_of(QWidget *page, const char *name)
{
    if (auto *label = page->findChild<QLabel *>(QString::fromLatin1(name)))
        return label->text();
    if (auto *edit = page->findChild<QLineEdit *>(QString::fromLatin1(name)))
        return edit->text();
    return named_in<QComboBox>(page, name)->currentText();
}

// Reader buttons at rest: start enabled, stop disabled.
bool at_rest(QWidget *page, const char *start, const char *stop)
{
    return enabled(page, start) && !enabled(page, stop);
}

// ---- The cases ----

struct PullCase {
    const char *name;
    int page_index;
    std::vector<std::string> sim_args;
    // Before the work starts, with the page selected.
    std::function<void(Bench &)> prepare;
    // Starts the work (a button sequence runs to its end here).
    std::function<void(Bench &)> start;
    // The meter is pulled once its log, since the start, shows this.
    Puller::Ready pull_when;
    // The page shows the end of the work as it says it would.
    std::function<bool(Bench &)> ended;
    // Work the page keeps doing on a failed line is ended by the engineer.
    std::function<void(Bench &)> stop;
    // After the stop: the controls at rest.
    std::function<bool(Bench &)> rest;
    // Message boxes shown from the pull to the rest.
    std::vector<Box> boxes;
    // What the page shows of the first meter afterwards.
    std::function<void(Bench &, const SimProcess &)> shown_after_pull;
    // With a meter on the line again (a new one on the same path, or the
    // silent one answering again): the same work, to its end, checked
    // against what that meter answered.
    std::function<void(Bench &, const SimProcess &)> read_again;
    // Reads of one step of the work: what the page shows changes after at
    // most this many reads, each of which may wait out its attempts.
    int reads_per_step = 1;
    // How the meter goes away in this case.
    std::vector<Pull> pulls = {Pull::vanished, Pull::silent};
    // A pulled adapter is seen as a failed port (the link's -5), which closes
    // the link. The archive read's operation reports every failure as -1:
    // the link stays open until the engineer closes it.
    bool sees_port_failure = true;
    // Another set of boxes the work may end with as well. The window closes
    // the link when its thread next handles the failed-port report, which on
    // a button's sequence may come before or after the sequence's last step.
    std::vector<Box> or_boxes = {};
};

// Measurements of channel 1 that the page shows, by label: protocol address
// of the input registers, decimals.
struct LiveValue {
    const char *label;
    int addr;
    int decimals;
};
const LiveValue measured[] = {
    {"consumption_label1", 49576, 5},
    {"speed_label1", 49552, 4},
    {"half_sum_label1", 49480, 5},
};

bool measure_shows(QWidget *page, const SimProcess &sim)
{
    for (const LiveValue &v : measured) {
        const QString expected = logged_float(sim, 4, v.addr, v.decimals);
        if (expected.isEmpty() || text_of(page, v.label) != expected)
            return false;
    }
    return true;
}

// The status circles of each channel show the flag word the meter answered for it.
bool status_shows(Tab6 *page, const SimProcess &sim)
{
    const QList<QColor> colors = page->indicator_colors();
    for (int c = 0; c < 4; ++c) {
        const long word = logged_word(sim, 4, 16492 + c);
        if (word < 0 || colors.size() < 15 * (c + 1))
            return false;
        for (int bit = 0; bit < 15; ++bit) {
            const QColor expected = (word >> bit) & 1 ? indicator_color::alarm : indicator_color::clear;
            if (colors[15 * c + bit] != expected)
                return false;
        }
    }
    return true;
}

bool doser_shows(QWidget *page, const SimProcess &sim)
{
    const long time = logged_word(sim, 4, 16396);
    const QString volume = logged_float(sim, 4, 49170, 3);
    return time >= 0 && !volume.isEmpty() && text_of(page, "textvariable_time_dose") == QString::number(time) &&
           text_of(page, "textvariable_volume_dose") == volume && logged_word(sim, 4, 22) == 0 &&
           text_of(page, "textvariable_state_dose") == QStringLiteral("НЕТ ИЗМ.");
}

// The archive table holds `rows` lines, each the record of its hour from
// `from` on, or a slot the meter left empty; most are records.
void expect_hourly_lines(QWidget *page, int64_t from, int rows, int at_least_records)
{
    QCoreApplication::processEvents();
    auto *table = named_in<QTableView>(page, "table");
    ASSERT_EQ(table->model()->rowCount(), rows);
    int records = 0;
    for (int r = 0; r < rows; ++r) {
        const QString time = table->model()->index(r, 1).data().toString();
        if (time == QStringLiteral("Архивная запись отсутствует"))
            continue;
        EXPECT_EQ(table->model()->index(r, 0).data().toString(), QString::number(r + 1)) << r;
        EXPECT_EQ(time, date_text(from + 3600 * int64_t(r))) << r;
        ++records;
    }
    EXPECT_GE(records, at_least_records);
}

bool archive_at_rest(QWidget *page)
{
    return at_rest(page, "process_archive_settings", "cancelarchive");
}

bool zero_calibration_at_rest(Bench &b)
{
    return at_rest(b.page, "startcallibrationnull", "stopcallibrationnull") &&
           !b.w.calibration_tab->procedure_busy(calibration::Procedure::zero) && config::read_callibration == 0;
}

std::vector<PullCase> pull_cases()
{
    const std::vector<std::string> frozen{"--freeze"};
    return {
        {
            "MeasurementsReader",
            Tab5::page_index,
            frozen,
            nullptr,
            [](Bench &b) { named_in<QPushButton>(b.page, "startread")->click(); },
            // Well into the second pass over the four channels.
            [](const auto &lines) { return count_requests(lines, 4) >= 60; },
            [](Bench &b) { return at_rest(b.page, "startread", "stopread"); },
            nullptr,
            nullptr,
            {},
            // A silent line: the labels keep the last values read, nothing
            // of a failed read. A pulled adapter closed the link: the values
            // of the meter that went are cleared, as on any close.
            [](Bench &b, const SimProcess &first) {
                if (b.how == Pull::silent) {
                    EXPECT_TRUE(measure_shows(b.page, first));
                    return;
                }
                for (const LiveValue &v : measured)
                    EXPECT_NE(text_of(b.page, v.label), logged_float(first, 4, v.addr, v.decimals)) << v.label;
            },
            [](Bench &b, const SimProcess &second) {
                named_in<QPushButton>(b.page, "startread")->click();
                EXPECT_TRUE(wait_until([&] { return measure_shows(b.page, second); }, 5000));
                named_in<QPushButton>(b.page, "stopread")->click();
                EXPECT_TRUE(wait_until([&] { return !b.w.measure_tab->reading(); }));
            },
        },
        {
            "StatusReader",
            Tab6::page_index,
            frozen,
            nullptr,
            [](Bench &b) { named_in<QPushButton>(b.page, "startstateread")->click(); },
            [](const auto &lines) { return count_requests(lines, 4) >= 14; },
            [](Bench &b) { return at_rest(b.page, "startstateread", "stopstateread"); },
            nullptr,
            nullptr,
            {{"Ошибка", "Ошибка чтения данных"}},
            // The circles keep the colours of the last complete pass.
            // As the measurements: kept on a silent line, cleared with the
            // link a pulled adapter closed.
            [](Bench &b, const SimProcess &first) {
                if (b.how == Pull::silent) {
                    EXPECT_TRUE(status_shows(b.w.status_tab, first));
                    return;
                }
                for (const QColor &c : b.w.status_tab->indicator_colors())
                    EXPECT_EQ(c, indicator_color::clear);
            },
            [](Bench &b, const SimProcess &second) {
                named_in<QPushButton>(b.page, "startstateread")->click();
                EXPECT_TRUE(wait_until([&] { return status_shows(b.w.status_tab, second); }, 5000));
                named_in<QPushButton>(b.page, "stopstateread")->click();
                EXPECT_TRUE(wait_until([&] { return at_rest(b.page, "startstateread", "stopstateread"); }));
            },
        },
        {
            // The doser reader goes on polling through failed reads and shows
            // "error"; "Останов" ends it.
            "DoserReader",
            Tab3::page_index,
            frozen,
            nullptr,
            [](Bench &b) { named_in<QPushButton>(b.page, "startread")->click(); },
            [](const auto &lines) { return count_requests(lines, 4) >= 30; },
            // Volume is the last read of a pass: the pass the pull came in shows it failed.
            [](Bench &b) {
                return text_of(b.page, "textvariable_volume_dose") == "error" && b.w.dispenser_tab->reading() &&
                       enabled(b.page, "stopread");
            },
            [](Bench &b) { named_in<QPushButton>(b.page, "stopread")->click(); },
            [](Bench &b) { return at_rest(b.page, "startread", "stopread") && !b.w.dispenser_tab->reading(); },
            {},
            [](Bench &b, const SimProcess &) {
                EXPECT_EQ(text_of(b.page, "textvariable_volume_dose"), "error");
                EXPECT_EQ(text_of(b.page, "textvariable_state_dose"), "НЕТ ИЗМ.") << "the state text stays";
            },
            [](Bench &b, const SimProcess &second) {
                named_in<QPushButton>(b.page, "startread")->click();
                EXPECT_TRUE(wait_until([&] { return doser_shows(b.page, second); }, 5000));
                named_in<QPushButton>(b.page, "stopread")->click();
                EXPECT_TRUE(wait_until([&] { return at_rest(b.page, "startread", "stopread"); }));
            },
            3,  // state, time, volume
        },
        {
            // An hourly archive of 400 records.
            "ArchiveRead",
            Tab4::page_index,
            frozen,
            [](Bench &b) {
                // The meter's clock is the computer's wall clock; its records
                // reach up to the last full hour.
                const std::time_t now = std::time(nullptr);
                std::tm local{};
                localtime_r(&now, &local);
                const int64_t wall = int64_t(now) + local.tm_gmtoff;
                b.archive_hours = 400;
                b.archive_from = (wall / 3600 - 500) * 3600;
                b.w.archives_tab->textvariable_date_from = date_text(b.archive_from);
                b.w.archives_tab->textvariable_date_to = date_text(b.archive_from + 3600 * b.archive_hours);
            },
            [](Bench &b) { named_in<QPushButton>(b.page, "process_archive_settings")->click(); },
            [](const auto &lines) { return count_archive_requests(lines) >= 40; },
            [](Bench &b) { return archive_at_rest(b.page); },
            nullptr,
            nullptr,
            {{"Ошибка", "Ошибка чтения архива"}},
            // The lines read before the pull stay.
            [](Bench &b, const SimProcess &) {
                EXPECT_NE(text_of(b.page, "textvariable_progress"), "Чтение завершено");
                auto *table = named_in<QTableView>(b.page, "table");
                const int rows = table->model()->rowCount();
                EXPECT_GE(rows, 39);
                EXPECT_LT(rows, b.archive_hours);
                expect_hourly_lines(b.page, b.archive_from, rows, rows / 2);
            },
            [](Bench &b, const SimProcess &) {
                named_in<QPushButton>(b.page, "process_archive_settings")->click();
                ASSERT_TRUE(wait_until([&] { return archive_at_rest(b.page); }, 30000));
                EXPECT_EQ(text_of(b.page, "textvariable_progress"), "Чтение завершено");
                expect_hourly_lines(b.page, b.archive_from, b.archive_hours, b.archive_hours / 2);
            },
            1,
            {Pull::vanished, Pull::silent},
            false,
        },
        {
            // Zero calibration of channel 1: the procedure polls on through
            // failed reads, showing "error"; "Стоп" ends it.
            "ZeroCalibration",
            Tab7::page_index,
            frozen,
            nullptr,
            [](Bench &b) { named_in<QPushButton>(b.page, "startcallibrationnull")->click(); },
            [](const auto &lines) { return count_requests(lines, 4, 49472) >= 20; },
            [](Bench &b) {
                return text_of(b.page, "textvariable_difference_time") == "error" &&
                       enabled(b.page, "stopcallibrationnull") && !enabled(b.page, "startcallibrationnull");
            },
            [](Bench &b) { named_in<QPushButton>(b.page, "stopcallibrationnull")->click(); },
            zero_calibration_at_rest,
            {},
            // The stop's results could not be read either.
            [](Bench &b, const SimProcess &) { EXPECT_EQ(text_of(b.page, "textvariable_zero_offset"), "error"); },
            [](Bench &b, const SimProcess &second) {
                named_in<QPushButton>(b.page, "startcallibrationnull")->click();
                EXPECT_TRUE(wait_until(
                    [&] {
                        const QString shown = logged_float(second, 4, 49472, 6);
                        return !shown.isEmpty() && text_of(b.page, "textvariable_difference_time") == shown;
                    },
                    5000));
                named_in<QPushButton>(b.page, "stopcallibrationnull")->click();
                ASSERT_TRUE(wait_until([&] { return zero_calibration_at_rest(b); }));
                QCoreApplication::processEvents();
                EXPECT_EQ(text_of(b.page, "textvariable_zero_offset"), logged_float(second, 3, 49816, 5));
                EXPECT_EQ(last_values(second, 6, 264, 1), std::vector<unsigned>{0}) << "the procedure ended on the meter";
            },
        },
        {
            // "Прочитать параметры", every answer 40 ms late so that the pull
            // comes in the middle of the sequence: at the baud rate read.
            "ReadParametersSequence",
            9,  // system settings
            {"--freeze", "--delay-ms", "40"},
            nullptr,
            [](Bench &b) { named_in<QPushButton>(b.page, "readparameters")->click(); },
            [](const auto &lines) { return count_requests(lines, 3, 1) >= 1; },
            [](Bench &) { return true; },  // the click returned
            nullptr,
            nullptr,
            // The sequence's last step finds the link closed (the port failed).
            {{"Предупреждение", "Нет соединения"}},
            [](Bench &b, const SimProcess &) {
                EXPECT_EQ(text_of(b.page, "textvariable_second_computer"), "error");
                EXPECT_EQ(text_of(b.page, "textvariable_primary_computer"), "error");
                EXPECT_EQ(text_of(b.page, "textvariable_adress"), "1");
                EXPECT_EQ(text_of(b.page, "textvariable_rts"), "50") << "the field keeps its text";
            },
            [](Bench &b, const SimProcess &) {
                named_in<QPushButton>(b.page, "readparameters")->click();
                // The simulator's start state.
                EXPECT_EQ(text_of(b.page, "textvariable_second_computer"), "20241");
                EXPECT_EQ(text_of(b.page, "textvariable_primary_computer"), "311");
                EXPECT_EQ(text_of(b.page, "textvariable_adress"), "1");
                EXPECT_EQ(text_of(b.page, "textvariable_rts"), "50");
                EXPECT_EQ(text_of(b.page, "textvariable_time_mode"), "стандартный");
            },
            1,
            {Pull::vanished},
            true,
            // The last step failed before the window closed the link.
            {{"Предупреждение", "Ошибка чтения"}},
        },
        {
            // "Прочитать параметры" on a line that falls silent near its end,
            // at the configuration read: the last two reads each wait out
            // their attempts while the window keeps painting.
            "ReadParametersSequenceLate",
            9,  // system settings
            {"--freeze", "--delay-ms", "40"},
            nullptr,
            [](Bench &b) { named_in<QPushButton>(b.page, "readparameters")->click(); },
            [](const auto &lines) { return count_requests(lines, 4, 27) >= 1; },
            [](Bench &) { return true; },  // the click returned
            nullptr,
            nullptr,
            {},
            // What was read before the pull shows the meter's values.
            [](Bench &b, const SimProcess &) {
                EXPECT_EQ(text_of(b.page, "textvariable_second_computer"), "20241");
                EXPECT_EQ(text_of(b.page, "textvariable_primary_computer"), "311");
                EXPECT_EQ(text_of(b.page, "textvariable_rts"), "50");
            },
            [](Bench &b, const SimProcess &) {
                named_in<QPushButton>(b.page, "readparameters")->click();
                EXPECT_EQ(text_of(b.page, "textvariable_second_computer"), "20241");
                EXPECT_EQ(text_of(b.page, "textvariable_configuration"), "Многоканальный");
            },
            2,  // configuration, configuration type
            {Pull::silent},
        },
        {
            // The channel read of the parameters page, every answer 20 ms
            // late: pulled in its main group.
            "ChannelReadSequence",
            8,  // channel parameters
            {"--freeze", "--delay-ms", "20"},
            nullptr,
            [](Bench &b) { named_in<QPushButton>(b.page, "procresultread")->click(); },
            [](const auto &lines) { return count_requests(lines, 3) + count_requests(lines, 4) >= 6; },
            [](Bench &) { return true; },  // the click returned
            nullptr,
            nullptr,
            {},
            // The reads after the pull show the failure marker in plain fields.
            [](Bench &b, const SimProcess &) {
                for (const char *name :
                     {"textvariable_power_limit", "textvariable_power_signal", "textvariable_amplitude_signal"})
                    EXPECT_EQ(text_of(b.page, name), "error") << name;
            },
            [](Bench &b, const SimProcess &second) {
                named_in<QPushButton>(b.page, "procresultread")->click();
                QCoreApplication::processEvents();
                EXPECT_EQ(text_of(b.page, "textvariable_l"), logged_float(second, 3, 49264, 2));
                const auto limit = last_values(second, 3, 32964, 2);
                ASSERT_TRUE(limit.has_value());
                EXPECT_EQ(text_of(b.page, "textvariable_power_limit"),
                          QString::number(int32_t(((*limit)[0] << 16) | (*limit)[1])));
                EXPECT_EQ(text_of(b.page, "textvariable_amplitude_signal"),
                          QString::number(logged_word(second, 4, 16500)));
            },
            1,
            {Pull::vanished},
        },
    };
}

// Shown as far as the widgets know, never painted on a screen (the system
// Qt paints with threads of its own).
void show_offscreen(QWidget *w)
{
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
}

// The window's own connect, from the bar's button, to the meter on `path`.
void connect_from_bar(MainWindow &w, const std::string &path)
{
    Tab11 *c = w.parametres_prog_tab;
    c->textvariable_port = QString::fromStdString(path);
    c->textvariable_wait_response = QString::number(response_ms / 1000.0);
    c->textvariable_count_request = QString::number(attempts);
    ASSERT_EQ(w.open_close_channel->text(), "Соединение");
    w.open_close_channel->click();
    EXPECT_EQ(c->answer_label.get(), "Соединение\nустановлено");
    EXPECT_EQ(w.status_channel->text(), "Канал открыт");
    EXPECT_EQ(w.open_close_channel->text(), "Закрыть");
}

struct PullParam {
    PullCase work;
    Pull how;
};

void PrintTo(const PullParam &p, std::ostream *os)
{
    *os << p.work.name << (p.how == Pull::vanished ? " vanished" : " silent");
}

// Each case with each way its meter goes away.
std::vector<PullParam> pull_params()
{
    std::vector<PullParam> params;
    for (const Pull how : {Pull::vanished, Pull::silent})
        for (const PullCase &c : pull_cases())
            if (std::find(c.pulls.begin(), c.pulls.end(), how) != c.pulls.end())
                params.push_back({c, how});
    return params;
}

class CablePull : public ::testing::TestWithParam<PullParam> {
};

TEST_P(CablePull, EndsAsThePageSaysAndReadsAgainAfterReconnect)
{
    const PullCase &c = GetParam().work;
    const Pull how = GetParam().how;
    GuiWaitLink link(real_device_link());
    set_device_link(&link);

    SimProcess first(c.sim_args);
    std::vector<std::string> second_args = c.sim_args;
    second_args.insert(second_args.end(), {"--name", "Второй прибор"});
    std::optional<SimProcess> second;
    {
        MainWindow w;
        w.dispenser_tab->settle_time = 5ms;
        show_offscreen(&w);
        QCoreApplication::processEvents();
        connect_from_bar(w, first.link());
        if (HasFatalFailure())
            return;
        w.notebook->setCurrentIndex(c.page_index);
        QCoreApplication::processEvents();
        Bench bench{w, w.notebook->widget(c.page_index), how};
        if (c.prepare)
            c.prepare(bench);

        // Pulled in the middle of the work.
        PaintProbe probe;
        MessageBoxWatcher boxes;
        {
            const std::size_t logged_before = first.log_lines().size();
            Puller puller(first, how, logged_before, c.pull_when);
            c.start(bench);
            ASSERT_TRUE(wait_until([&] { return puller.pulled(); }, 15000))
                << "the work never got under way: " << lines_since(first, logged_before).size()
                << " requests, boxes: " << boxes.texts().join(" | ").toStdString()
                << (lines_since(first, logged_before).empty() ? "" : ", last: " + lines_since(first, logged_before).back());
            const int deadline = end_deadline_ms(c.reads_per_step);
            const bool ended = wait_until([&] { return c.ended(bench); }, deadline + 1000);
            const int took = puller.ms_since_pull();
            ASSERT_TRUE(ended) << "not ended " << took << " ms after the pull";
            EXPECT_LE(took, deadline);
            RecordProperty("ms_to_end", took);
            if (c.stop) {
                QTest::qWait(300);  // the page keeps at it meanwhile
                EXPECT_TRUE(c.ended(bench));
                const auto asked = Clock::now();
                c.stop(bench);
                EXPECT_TRUE(wait_until([&] { return c.rest(bench); }, deadline)) << "still busy after the stop";
                EXPECT_LE(Clock::now() - asked, std::chrono::milliseconds(deadline));
            }
            QTest::qWait(50);  // late message boxes would show now
            const auto gap = probe.longest_gap_since(puller.pulled_at());
            EXPECT_LT(gap, longest_allowed_gap);
            RecordProperty("longest_gui_pause_ms", int(gap.count()));
        }
        // A pulled adapter (the port itself failed) closes the link, with one
        // message that says so; a silent line leaves the link open.
        std::vector<Box> shown = boxes_of(boxes);
        const auto lost = std::count_if(shown.begin(), shown.end(), [](const Box &b) {
            return b.title == "Ошибка" && b.text.startsWith("Связь с прибором потеряна");
        });
        shown.erase(std::remove_if(shown.begin(), shown.end(),
                                   [](const Box &b) { return b.text.startsWith("Связь с прибором потеряна"); }),
                    shown.end());
        if (c.or_boxes.empty() || shown != c.or_boxes)
            EXPECT_EQ(shown, c.boxes);
        const bool closed_itself = how == Pull::vanished && c.sees_port_failure;
        EXPECT_EQ(lost, closed_itself ? 1 : 0);
        if (c.shown_after_pull)
            c.shown_after_pull(bench, first);
        save_screenshot(&w, QStringLiteral("cable_pull_%1").arg(QString::fromLatin1(c.name)));

        if (closed_itself) {
            // The link closed itself when the port failed.
            EXPECT_EQ(w.status_channel->text(), "Канал закрыт");
            EXPECT_EQ(w.open_close_channel->text(), "Соединение");
        } else {
            // The engineer closes the dead link.
            w.open_close_channel->click();
            EXPECT_EQ(w.status_channel->text(), "Канал закрыт");
        }
        const SimProcess *meter = &first;
        if (how == Pull::vanished) {
            // A connect with the adapter still out says so and leaves the
            // link closed.
            w.open_close_channel->click();
            EXPECT_EQ(w.parametres_prog_tab->answer_label.get(), "Неверный номер порта\n");
            EXPECT_EQ(w.open_close_channel->text(), "Соединение");
            EXPECT_EQ(w.status_channel->text(), "Канал закрыт");
            // Another meter plugged in where the first one was.
            second.emplace(second_args, first.link());
            meter = &*second;
        } else {
            // The line back. The stopped simulator still holds what it was
            // sent while cut off (a real line loses it): let it answer that
            // to the closed port before the engineer connects again.
            first.resume();
            for (std::size_t logged = first.log_lines().size();;) {
                QTest::qWait(200);
                const std::size_t now = first.log_lines().size();
                if (now == logged)
                    break;
                logged = now;
            }
        }
        connect_from_bar(w, first.link());
        if (HasFatalFailure())
            return;
        if (how == Pull::vanished) {
            EXPECT_EQ(w.device_name->text().trimmed(), "Второй прибор");
        }
        EXPECT_EQ(config::number_channel.load(), 4) << "the meter's channel count, nothing else";
        w.notebook->setCurrentIndex(c.page_index);
        QCoreApplication::processEvents();

        MessageBoxWatcher again;
        c.read_again(bench, *meter);
        QTest::qWait(50);
        EXPECT_TRUE(again.boxes.empty()) << again.boxes.front().text.toStdString();
    }
    link.close_connection();
}

INSTANTIATE_TEST_SUITE_P(Work, CablePull, ::testing::ValuesIn(pull_params()), [](const auto &info) {
    return std::string(info.param.work.name) + (info.param.how == Pull::vanished ? "Vanished" : "Silent");
});

}  // namespace

}  // namespace cable_pull_test
