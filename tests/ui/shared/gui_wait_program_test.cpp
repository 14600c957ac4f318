// The GUI wait in the program as main.cpp starts it (the real c_files/main.so
// behind the GUI wait link, the window, --connect) against the simulated
// meter:
// - a message box that opens while the window waits on the meter (a reader's
//   failure posted into the wait) takes the engineer's click and Return, and
//   the window takes input again once the wait is over;
// - a quit (a session logout) while the window waits on the meter ends the
//   event loop promptly and sends the rest of the sequence nowhere.
#include "config.h"
#include "main_window.h"
#include "pages/current_outputs/current_outputs.h"
#include "pages/parameters/parameters.h"
#include "pages/periphery/periphery.h"
#include "pages/program_params/program_params.h"
#include "pages/status/status.h"
#include "shared/gui_wait.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace gui_wait_program_test {

namespace {

std::size_t requests_since(const SimProcess &sim, std::size_t from)
{
    std::size_t n = 0;
    const std::vector<std::string> lines = sim.log_lines();
    for (std::size_t i = from; i < lines.size(); ++i)
        n += lines[i].rfind("{\"fc\":", 0) == 0 ? 1 : 0;
    return n;
}

// How the engineer answers a box.
enum class Answer { click, enter };

// Answers every message box that appears with real input (a mouse click on
// its default button, or Return to the widget that has the focus), as the
// engineer would, and notes whether the box then closed. A box still open
// 2 s after its answer took no input: it is noted and closed by hand, so
// that the test ends. `on_answered` runs after the first box has gone.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer(Answer how, std::function<void()> on_answered) : how_(how), on_answered_(std::move(on_answered))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    QStringList answered, ignored;
    bool waiting_when_shown = false;

private:
    struct Open {
        QPointer<QMessageBox> box;
        QString text;
        std::chrono::steady_clock::time_point asked;
    };

    void poll()
    {
        for (auto it = open_.begin(); it != open_.end();) {
            const bool closed = !it->box || !it->box->isVisible();
            if (closed || std::chrono::steady_clock::now() - it->asked > std::chrono::seconds(2)) {
                (closed ? answered : ignored) << it->text;
                if (!closed)
                    it->box->hide();  // ends its exec() without a close event, which it would not take either
                it = open_.erase(it);
                if (on_answered_) {
                    auto call = std::move(on_answered_);
                    on_answered_ = nullptr;
                    call();
                }
            } else {
                ++it;
            }
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible() || seen_.contains(box))
                continue;
            seen_.append(box);
            waiting_when_shown = waiting_when_shown || waiting_on_device();
            QAbstractButton *button = box->defaultButton() ? box->defaultButton() : box->buttons().value(0);
            if (how_ == Answer::click && button)
                QTest::mouseClick(button, Qt::LeftButton);
            else
                QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
            open_.push_back({box, box->text(), std::chrono::steady_clock::now()});
        }
    }

    Answer how_;
    std::function<void()> on_answered_;
    QTimer timer_;
    QList<QPointer<QMessageBox>> seen_;
    std::vector<Open> open_;
};

struct BoxCase {
    const char *name;
    // What the engineer does while "Состояние" reads and the meter has just
    // fallen silent: a GUI-thread read that waits behind the reader's request.
    std::function<void(MainWindow &)> act;
};

std::vector<BoxCase> box_cases()
{
    return {
        {"ParametersTab", [](MainWindow &w) { w.notebook->setCurrentIndex(Tab8::page_index); }},
        {"PeripheryRead",
         [](MainWindow &w) {
             w.notebook->setCurrentIndex(Tab1::page_index);
             find_named<QPushButton>(w.notebook->widget(Tab1::page_index), "click_read_exit")->click();
         }},
        {"CurrentOutputsRead",
         [](MainWindow &w) {
             w.notebook->setCurrentIndex(Tab2::page_index);
             find_named<QPushButton>(w.notebook->widget(Tab2::page_index), "click_read_current1")->click();
         }},
    };
}

struct BoxParam {
    BoxCase work;
    Answer how;
};

void PrintTo(const BoxParam &p, std::ostream *os)
{
    *os << p.work.name << (p.how == Answer::click ? " click" : " Return");
}

class BoxDuringWait : public ::testing::TestWithParam<BoxParam> {
};

TEST_P(BoxDuringWait, IsAnsweredAndTheWindowTakesInputAgain)
{
    const BoxParam &param = GetParam();
    SimProcess sim({"--freeze"});
    StartedProgram p(sim, {"--connect"});
    p.window().parametres_prog_tab->textvariable_wait_response = QStringLiteral("0.3");
    ASSERT_TRUE(p.wait_connected());
    MainWindow &w = p.window();

    w.notebook->setCurrentIndex(Tab6::page_index);
    const std::size_t before = sim.log_lines().size();
    find_named<QPushButton>(w.notebook->widget(Tab6::page_index), "startstateread")->click();
    ASSERT_TRUE(wait_until([&] { return requests_since(sim, before) >= 4; }));

    // The meter falls silent; the line comes back once the first box is answered.
    sim.pause();
    // The reader's next request goes out and waits for its answer (0.3 s).
    QTest::qWait(100);
    BoxAnswerer answerer(param.how, [&sim] { sim.resume(); });
    param.work.act(w);
    // Whatever the engineer's read left to answer.
    wait_until([&] { return !waiting_on_device() && QApplication::activeModalWidget() == nullptr; }, 5000);
    QTest::qWait(100);
    sim.resume();

    EXPECT_FALSE(answerer.answered.isEmpty() && answerer.ignored.isEmpty()) << "no box appeared";
    EXPECT_TRUE(answerer.waiting_when_shown) << "no box opened inside the wait: the case tests nothing";
    EXPECT_TRUE(answerer.ignored.isEmpty()) << "boxes that took no input: " << answerer.ignored.join(" | ").toStdString();

    // The window takes the engineer's input again.
    auto *trend = find_named<QPushButton>(&w, "trend_open");
    int clicks = 0;
    QObject::connect(trend, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(trend, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    QTest::keyClick(trend, Qt::Key_Space);
    EXPECT_EQ(clicks, 2);
}

std::vector<BoxParam> box_params()
{
    std::vector<BoxParam> params;
    for (const BoxCase &c : box_cases())
        for (const Answer how : {Answer::click, Answer::enter})
            params.push_back({c, how});
    return params;
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxDuringWait, ::testing::ValuesIn(box_params()), [](const auto &info) {
    return std::string(info.param.work.name) + (info.param.how == Answer::click ? "Click" : "Return");
});

// Ends the test program if the event loop has not come back within its
// bound: a quit that never ends must fail the test, not hang it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock g(lock_);
              if (!wake_.wait_for(g, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "FAIL: the event loop did not end within %lld s of the quit\n",
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard g(lock_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Runs the application's event loop as main.cpp does; `arm` schedules the
// quit. Gives the milliseconds from the quit to exec() returning.
qint64 run_until_quit(const std::function<void(std::function<void()> quit)> &arm)
{
    QElapsedTimer since_quit;
    arm([&since_quit] {
        since_quit.start();
        QCoreApplication::quit();
    });
    {
        Watchdog watchdog(std::chrono::seconds(30));
        QCoreApplication::exec();
    }
    const qint64 took = since_quit.isValid() ? since_quit.elapsed() : -1;
    QTest::qWait(50);  // the application comes to rest before the next test
    return took;
}

// A quit during "Прочитать параметры" on a meter that answers at 1200 bit/s:
// the read in hand ends, the rest of the sequence is not sent.
TEST(QuitDuringWait, ReadParametersOnASlowMeter)
{
    SimProcess sim({"--freeze", "--line-baud", "1200"});
    StartedProgram p(sim, {"--connect"});
    ASSERT_TRUE(p.wait_connected(15000));
    MainWindow &w = p.window();
    w.notebook->setCurrentIndex(9);
    QTest::qWait(50);

    // The whole sequence, for comparison.
    std::size_t before = sim.log_lines().size();
    find_named<QPushButton>(w.notebook->widget(9), "readparameters")->click();
    const std::size_t whole = requests_since(sim, before);
    ASSERT_GE(whole, 5u);

    before = sim.log_lines().size();
    QTimer watch;
    const qint64 took = run_until_quit([&](std::function<void()> quit) {
        QTimer::singleShot(0, &w, [&w] { find_named<QPushButton>(w.notebook->widget(9), "readparameters")->click(); });
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&, quit] {
            if (requests_since(sim, before) >= 1) {
                watch.stop();
                quit();
            }
        });
        watch.start();
    });
    ASSERT_GE(took, 0) << "the quit never came";
    EXPECT_LT(took, 3000);
    QTest::qWait(500);  // a request still sent would be logged by now
    EXPECT_LT(requests_since(sim, before), whole) << "the sequence went on after the quit";
}

// A quit while --connect waits on a meter that does not answer.
TEST(QuitDuringWait, ConnectToASilentMeter)
{
    SimProcess sim({"--freeze"});
    sim.pause();
    StartedProgram p(sim, {"--connect"});
    const qint64 took = run_until_quit([](std::function<void()> quit) { QTimer::singleShot(300, quit); });
    sim.resume();
    ASSERT_GE(took, 0);
    // The probe in hand waits out its response timeout (2 s), nothing after it.
    EXPECT_LT(took, 5000);
    EXPECT_NE(p.window().status_channel->text(), QStringLiteral("Канал открыт"));
}

// A quit as soon as the window has been painted, with --connect under way.
TEST(QuitDuringWait, RightAfterTheFirstPaint)
{
    SimProcess sim({"--freeze", "--line-baud", "1200"});
    StartedProgram p(sim, {"--connect"});
    struct FirstPaint : QObject {
        std::function<void()> quit;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && quit) {
                auto q = std::move(quit);
                quit = nullptr;
                QTimer::singleShot(0, q);
            }
            return false;
        }
    } first_paint;
    p.window().installEventFilter(&first_paint);
    const qint64 took = run_until_quit([&](std::function<void()> quit) { first_paint.quit = std::move(quit); });
    p.window().removeEventFilter(&first_paint);
    ASSERT_GE(took, 0) << "no paint came";
    EXPECT_LT(took, 3000);
}

// After a quit the application runs again (as the next test does): device
// calls of the GUI thread are made again.
TEST(QuitDuringWait, LinkWorksWhenTheApplicationRunsAgain)
{
    SimProcess sim({"--freeze"});
    run_until_quit([](std::function<void()> quit) { QTimer::singleShot(0, quit); });
    StartedProgram p(sim, {"--connect"});
    EXPECT_TRUE(p.wait_connected());
}

}  // namespace

}  // namespace gui_wait_program_test
