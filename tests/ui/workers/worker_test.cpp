// The general background worker: how runs end, the stop hook, going on after
// failures, a start right after a stop, and results posted in batches.
#include "config.h"
#include "ui_helpers.h"
#include "workers/worker.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace worker_test {

namespace {

// Drives Worker with small plans whose callbacks count or record what happened, and polls those
// records through wait_until on the test's thread. A run is steered from outside by request_stop
// or by moving config::tab_num off the page index the worker was built with. Counters changed by a
// pass or the stop hook are atomic because both run on the worker's thread; the plain variables
// the tests read are changed in on_end, on_failure, posts and batches, which rely on arriving on
// the test's thread.
constexpr int page_index = 4;

// A gate a pass waits at until the test opens it.
class Gate {
public:
    void wait()
    {
        std::unique_lock g(m_);
        // Counted under the lock before blocking, so a test that sees waiting() reach 1 knows the
        // pass has entered the gate. The wait below gives the mutex up while blocked, which lets
        // open() and waiting() in.
        ++waiting_;
        cv_.wait(g, [this] { return open_; });
    }
    void open()
    {
        std::lock_guard g(m_);
        open_ = true;
        cv_.notify_all();
    }
    int waiting()
    {
        std::lock_guard g(m_);
        return waiting_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

class WorkerTest : public ::testing::Test {
protected:
    // A test that leaves the page sets the tab to 0, so each test begins by putting it back on the
    // worker's page.
    void SetUp() override { config::tab_num = page_index; }
    QObject page;
};

TEST_F(WorkerTest, EachEndingReachesTheGuiThreadAndTheStopHookRunsOnTheWorker)
{
    struct Case {
        const char *what;
        Worker::PassEnd pass_end;  // what every pass gives
        bool leave, stop;          // the test leaves the page / presses stop
        bool hook_on_leave;
        Worker::Ending ending;
        bool hook_runs;
    };
    const std::vector<Case> cases = {
        {"done", Worker::PassEnd::done, false, false, false, Worker::Ending::done, false},
        {"failed", Worker::PassEnd::failed, false, false, false, Worker::Ending::failed, false},
        {"stopped", Worker::PassEnd::again, false, true, false, Worker::Ending::stopped, true},
        {"left", Worker::PassEnd::again, true, false, false, Worker::Ending::left, false},
        {"left, hook on leave", Worker::PassEnd::again, true, false, true, Worker::Ending::left, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left the page; without this the last case would start with the
        // tab already at 0.
        config::tab_num = page_index;
        Worker worker(&page, page_index);
        std::atomic<int> passes{0};
        // Starts true so that EXPECT_FALSE below can hold only after the hook has run off the
        // test's thread.
        std::atomic<bool> hook_on_gui_thread{true};
        std::atomic<int> hooks{0};
        std::optional<Worker::Ending> ended;
        int failures = 0;
        const std::thread::id gui = std::this_thread::get_id();
        Worker::Plan plan;
        plan.pass = [&] {
            ++passes;
            return c.pass_end;
        };
        plan.stop_hook = [&] {
            ++hooks;
            hook_on_gui_thread = std::this_thread::get_id() == gui;
        };
        plan.stop_hook_on_leave = c.hook_on_leave;
        plan.on_end = [&](Worker::Ending how) { ended = how; };
        plan.on_failure = [&] { ++failures; };
        ASSERT_TRUE(worker.start(std::move(plan)));
        // Repeating runs get at least three passes before they are stopped or left; done and
        // failed runs end after one, so the count alone would never be reached.
        ASSERT_TRUE(wait_until([&] { return passes > 2 || ended; }));
        if (c.stop)
            worker.request_stop();
        if (c.leave)
            config::tab_num = 0;
        ASSERT_TRUE(wait_until([&] { return ended.has_value(); }));
        EXPECT_EQ(*ended, c.ending);
        EXPECT_EQ(hooks.load(), c.hook_runs ? 1 : 0);
        if (c.hook_runs) {
            EXPECT_FALSE(hook_on_gui_thread.load());
        }
        EXPECT_EQ(failures, c.ending == Worker::Ending::failed ? 1 : 0);
        if (c.pass_end != Worker::PassEnd::again) {
            EXPECT_EQ(passes.load(), 1);
        }
    }
}

TEST_F(WorkerTest, APageMayGoOnAfterFailedPasses)
{
    Worker worker(&page, page_index);
    std::atomic<int> passes{0};
    std::optional<Worker::Ending> ended;
    Worker::Plan plan;
    plan.pass = [&] {
        ++passes;
        return Worker::PassEnd::failed;
    };
    // With this set a failed pass does not end the run, so it repeats until request_stop and must
    // then report stopped, not failed.
    plan.go_on_after_failure = true;
    plan.on_end = [&](Worker::Ending how) { ended = how; };
    worker.start(std::move(plan));
    ASSERT_TRUE(wait_until([&] { return passes >= 5; }));
    EXPECT_FALSE(ended.has_value());
    worker.request_stop();
    ASSERT_TRUE(wait_until([&] { return ended.has_value(); }));
    EXPECT_EQ(*ended, Worker::Ending::stopped);
}

// Start right after stop while the stopped run is still in its pass: the
// start returns at once (the pass is held at a gate), the new run starts
// when the old one has ended, passes never overlap, and the old run's
// results and end are dropped.
TEST_F(WorkerTest, StartWhileAStoppedRunFinishesIsQueuedNotAwaited)
{
    Worker worker(&page, page_index);
    Gate gate;
    std::atomic<int> in_pass{0}, most_in_pass{0};
    std::atomic<int> second_run_passes{0};
    QStringList shown;
    QList<int> endings;

    Worker::Plan first;
    first.pass = [&] {
        // The incremented count includes this pass, so two passes at once would record 2 and the
        // final check for 1 would fail.
        most_in_pass = std::max(most_in_pass.load(), ++in_pass);
        gate.wait();
        // Reached only once the gate opens, after the stop and the second start, so this result
        // belongs to a run already given up and must not be shown.
        worker.post([&] { shown << "first"; });
        --in_pass;
        return Worker::PassEnd::again;
    };
    first.on_end = [&](Worker::Ending) { endings << 1; };
    ASSERT_TRUE(worker.start(std::move(first)));
    ASSERT_TRUE(wait_until([&] { return gate.waiting() == 1; }));

    worker.request_stop();
    Worker::Plan second;
    second.pass = [&] {
        most_in_pass = std::max(most_in_pass.load(), ++in_pass);
        ++second_run_passes;
        worker.post([&] { shown << "second"; });
        --in_pass;
        return Worker::PassEnd::again;
    };
    second.on_end = [&](Worker::Ending) { endings << 2; };
    ASSERT_TRUE(worker.start(std::move(second)));  // returns with the first pass still held
    EXPECT_TRUE(worker.running());
    Worker::Plan third;
    third.pass = [] { return Worker::PassEnd::again; };
    EXPECT_FALSE(worker.start(std::move(third)));  // one queued run at most

    gate.open();
    // The first run posts before the second one starts, so with more than three entries shown an
    // undropped "first" would already be in the list.
    ASSERT_TRUE(wait_until([&] { return second_run_passes > 3 && shown.size() > 3; }));
    worker.request_stop();
    ASSERT_TRUE(wait_until([&] { return !endings.isEmpty(); }));
    EXPECT_EQ(most_in_pass.load(), 1);
    EXPECT_FALSE(shown.contains("first"));
    EXPECT_EQ(endings, QList<int>{2});
}

TEST_F(WorkerTest, BatchesArriveInOrderAndFewerThanTheItems)
{
    Worker worker(&page, page_index);
    std::vector<int> received;
    int batches = 0;
    std::optional<Worker::Ending> ended;
    Worker::Plan plan;
    plan.pass = [&] {
        Batcher<int> batcher(
            worker,
            [&](std::vector<int> items) {
                ++batches;
                received.insert(received.end(), items.begin(), items.end());
            },
            100);
        for (int i = 0; i < 1000; ++i)
            batcher.add(i);
        return Worker::PassEnd::done;
    };
    plan.on_end = [&](Worker::Ending how) { ended = how; };
    worker.start(std::move(plan));
    ASSERT_TRUE(wait_until([&] { return ended.has_value(); }));
    // The end must arrive after the last batch, since the items are counted as soon as ended is
    // set.
    ASSERT_EQ(received.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(received[i], i);
    // 1000 items at 100 a batch make 10 callbacks; one callback per item would make 1000.
    EXPECT_LE(batches, 10);
}

TEST_F(WorkerTest, DestroyingThePageAbandonsTheRunWithoutItsEnd)
{
    std::optional<Worker::Ending> ended;
    std::atomic<int> passes{0};
    {
        // The inner scope destroys the worker while its passes still repeat; ended and passes sit
        // outside it because the callbacks refer to them. The page itself belongs to the fixture
        // and lives on.
        Worker worker(&page, page_index);
        Worker::Plan plan;
        plan.pass = [&] {
            ++passes;
            return Worker::PassEnd::again;
        };
        plan.on_end = [&](Worker::Ending how) { ended = how; };
        worker.start(std::move(plan));
        ASSERT_TRUE(wait_until([&] { return passes > 0; }));
    }
    // Delivers anything still queued for this thread, so an end posted during destruction would
    // show up here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended.has_value());
}

}  // namespace

}  // namespace worker_test
