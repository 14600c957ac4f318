// Fault soak of the window's live readers and an archive read on a noisy line.
//
// Two simulated meters with the same seed, frozen: a clean one gives the
// reference (what each page shows on a faultless line), a noisy one
// (--drop 0.1 --corrupt 0.1 by default) that also stalls now and then
// (stopped for 250 ms every 2 s by default, as a stopped process: it then
// answers every request sent to it meanwhile) is read at 115200 baud with 3
// attempts and a 0.1 s response timeout. The real window is used: its
// "Измерения", "Состояние" and "Дозатор" readers and an hourly read on
// "Архивы" take turns, each for a share of the exchanges, until the noisy
// meter has handled the number of requests asked for (its request log
// counts them). A reader or read ended by a failure is started again; its
// message box is closed. Every value shown is compared with the reference.
//
// Usage: bench_soak [--transport pty|tcp|modbus-tcp] [exchanges] [drop] [corrupt]
//                  [stall-ms] [stall-every-ms]
//        (defaults pty 10000 0.1 0.1 250 2000; a stall of 0 ms: no stalls)
// --transport tcp / modbus-tcp: the noisy meter listens on a free TCP port of
// 127.0.0.1 (RTU frames inside TCP / a Modbus TCP gateway in front of its
// noisy line) and the window connects to that URL; the clean meter stays on
// its pty.
// Prints: exchanges, values shown per page, wrong values (must be 0),
// "error" texts, readers and reads ended by failures, resident memory at
// start, after the first 1000 exchanges and at the end. Exit status 1 when
// a wrong value was shown, 2 when the soak could not run.
#include "config.h"
#include "device_link.h"
#include "main_window.h"
#include "pages/archives/archives.h"
#include "pages/doser/doser.h"
#include "pages/measure/measure.h"
#include "pages/status/status.h"
#include "registers.h"
#include "sim_fixture.h"
#include "text_values.h"
#include "ui_helpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

long resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// Requests a simulator has handled so far: lines of its request log, counted
// from where the last call stopped.
class RequestCount {
public:
    explicit RequestCount(std::string path) : path_(std::move(path)) {}
    long now()
    {
        std::ifstream log(path_, std::ios::binary);
        log.seekg(offset_);
        char buffer[1 << 14];
        while (log.read(buffer, sizeof buffer) || log.gcount() > 0) {
            for (std::streamsize i = 0; i < log.gcount(); ++i)
                count_ += buffer[i] == '\n';
            offset_ += log.gcount();
        }
        return count_;
    }

private:
    std::string path_;
    std::streamoff offset_ = 0;
    long count_ = 0;
};

bool open_on(DeviceLink *link, const std::string &where, int attempts)
{
    link->close_connection();
    if (link->build_server(1, where.c_str(), 115200, 'N', 0, 100000, 0, 20000) != 0) {
        std::fprintf(stderr, "cannot open %s\n", where.c_str());
        return false;
    }
    config::number_of_retries = attempts;
    return_code = 0;
    return true;
}

// Lets the window run for `ms`, sleeping while it has nothing to do.
void spin(int ms = 20)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Stops the simulator for `stall` every `every` (SIGSTOP, then SIGCONT), from
// its own thread, until destroyed.
class Staller {
public:
    Staller(SimProcess &sim, std::chrono::milliseconds stall, std::chrono::milliseconds every)
    {
        if (stall.count() <= 0)
            return;
        thread_ = std::thread([this, &sim, stall, every] {
            std::unique_lock lock(m_);
            for (;;) {
                if (cv_.wait_for(lock, every - std::min(every, stall), [this] { return done_; }))
                    return;
                sim.pause();
                cv_.wait_for(lock, stall, [this] { return done_; });
                sim.resume();
                ++stalls;
                if (done_)
                    return;
            }
        });
    }
    ~Staller()
    {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    std::atomic<int> stalls{0};

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

struct Tally {
    long shown = 0, wrong = 0, errors = 0;
    int ended = 0;
};

// Runs one live reader until `done()` says so: presses `start` whenever it is
// enabled again (a reader ended by a failure), then `stop`, and waits until
// the reader rests. `ended` counts the restarts.
void run_live(QPushButton *start, QPushButton *stop, const std::function<bool()> &done, int &ended)
{
    bool started = false;
    while (!done()) {
        if (start->isEnabled()) {
            ended += started;
            start->click();
            started = true;
        }
        spin();
    }
    ended += started && start->isEnabled();  // ended by a failure just before the phase ended
    stop->click();
    QElapsedTimer clock;
    clock.start();
    while (!start->isEnabled() && clock.elapsed() < 10000)
        spin();
}

// The window's four soaked pages and what they showed.
struct Soak {
    explicit Soak(MainWindow &window) : w(window) {}
    MainWindow &w;
    std::map<int, measure::ChannelTexts> measure_ref;
    QList<QColor> status_ref;
    std::map<QString, QString> doser_ref;  // field name → text
    std::vector<QStringList> archive_ref;
    QString archive_from, archive_to;
    Tally measure, status, doser, archive;
    bool reference = true;  // the first pass of each reader is the reference

    void select(int page)
    {
        w.notebook->setCurrentIndex(page);
        for (int i = 0; i < 5; ++i)
            spin();
    }

    void measure_pages(const std::function<bool()> &done)
    {
        select(Tab5::page_index);
        Tab5 *page = w.measure_tab;
        const auto c = QObject::connect(page, &Tab5::channel_shown, [&](int ch, const measure::ChannelTexts &t) {
            if (reference) {
                measure_ref[ch] = t;
                return;
            }
            const measure::ChannelTexts &want = measure_ref[ch];
            for (size_t i = 0; i < t.values.size(); ++i) {
                ++measure.shown;
                measure.errors += t.values[i] == QStringLiteral("error");
                measure.wrong += t.values[i] != want.values[i] && t.values[i] != QStringLiteral("error");
            }
            ++measure.shown;
            measure.wrong += t.alarm != want.alarm;
        });
        run_live(page->findChild<QPushButton *>(QStringLiteral("startread")),
                 page->findChild<QPushButton *>(QStringLiteral("stopread")),
                 [&] { return done() || (reference && measure_ref.size() == 4); }, measure.ended);
        QObject::disconnect(c);
    }

    void status_page(const std::function<bool()> &done)
    {
        select(Tab6::page_index);
        Tab6 *page = w.status_tab;
        bool got_reference = false;
        const auto c = QObject::connect(page, &Tab6::words_shown, [&] {
            const QList<QColor> colors = page->indicator_colors();
            if (reference) {
                status_ref = colors;
                got_reference = true;
                return;
            }
            for (int i = 0; i < colors.size(); ++i) {
                ++status.shown;
                status.wrong += i >= status_ref.size() || colors[i] != status_ref[i];
            }
        });
        run_live(page->findChild<QPushButton *>(QStringLiteral("startstateread")),
                 page->findChild<QPushButton *>(QStringLiteral("stopstateread")),
                 [&] { return done() || (reference && got_reference); }, status.ended);
        QObject::disconnect(c);
    }

    void doser_page(const std::function<bool()> &done)
    {
        select(Tab3::page_index);
        Tab3 *page = w.dispenser_tab;
        std::vector<std::pair<WatchedText *, int>> subscriptions;
        for (auto [value, name] : {std::pair{&page->textvariable_state_dose, QStringLiteral("state")},
                                   std::pair{&page->textvariable_time_dose, QStringLiteral("time")},
                                   std::pair{&page->textvariable_volume_dose, QStringLiteral("volume")}}) {
            subscriptions.emplace_back(value, value->subscribe([this, name](const QString &text) {
                if (reference) {
                    doser_ref[name] = text;
                    return;
                }
                ++doser.shown;
                if (text == QStringLiteral("error"))
                    ++doser.errors;
                else
                    doser.wrong += text != doser_ref[name];
            }));
        }
        // The doser reader keeps reading after a failed pass; its "error"
        // texts are counted instead.
        run_live(page->findChild<QPushButton *>(QStringLiteral("startread")),
                 page->findChild<QPushButton *>(QStringLiteral("stopread")),
                 [&] { return done() || (reference && doser_ref.size() == 3); }, doser.ended);
        for (auto [value, id] : subscriptions)
            value->unsubscribe(id);
    }

    // One hourly read of the same range; lines of a read ended by a failure
    // are compared as far as they go.
    void archive_page()
    {
        select(Tab4::page_index);
        Tab4 *page = w.archives_tab;
        auto *read = page->findChild<QPushButton *>(QStringLiteral("process_archive_settings"));
        auto *progress = page->findChild<QLabel *>(QStringLiteral("textvariable_progress"));
        if (reference) {
            page->findChild<QPushButton *>(QStringLiteral("read_perid_archivation_nofree"))->click();
            const int64_t last = *datetime_text_to_unix(page->textvariable_time_last_write.get());
            archive_from = unix_to_datetime_text(last - 3600 * 47);
            archive_to = unix_to_datetime_text(last + 3600);
        }
        page->textvariable_date_from = archive_from;
        page->textvariable_date_to = archive_to;
        read->click();
        QElapsedTimer clock;
        clock.start();
        do
            spin();
        while (!read->isEnabled() && clock.elapsed() < 120000);
        const bool complete = progress->text() == QStringLiteral("Чтение завершено");
        const std::vector<QStringList> &lines = page->data_archive02;
        if (reference) {
            archive_ref = lines;
            return;
        }
        archive.ended += !complete;
        for (size_t i = 0; i < lines.size(); ++i) {
            for (int k = 0; k < lines[i].size(); ++k) {
                ++archive.shown;
                archive.wrong += i >= archive_ref.size() || k >= archive_ref[i].size() || lines[i][k] != archive_ref[i][k];
            }
        }
    }
};

void print(const char *name, const Tally &t)
{
    std::printf("  %-12s values shown %7ld, wrong %ld, \"error\" texts %ld, ended by failures %d\n", name, t.shown,
                t.wrong, t.errors, t.ended);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string transport = "pty";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--transport" && i + 1 < argc)
            transport = argv[++i];
        else if (a.rfind("--transport=", 0) == 0)
            transport = a.substr(12);
        else
            args.push_back(a);
    }
    if (transport != "pty" && transport != "tcp" && transport != "modbus-tcp") {
        std::fprintf(stderr, "--transport: pty, tcp or modbus-tcp\n");
        return 2;
    }
    auto arg = [&](size_t i) { return i < args.size() ? args[i].c_str() : nullptr; };
    const long exchanges = arg(0) ? std::atol(arg(0)) : 10000;
    const std::string drop = arg(1) ? arg(1) : "0.1";
    const std::string corrupt = arg(2) ? arg(2) : "0.1";
    const std::chrono::milliseconds stall_ms(arg(3) ? std::atol(arg(3)) : 250);
    const std::chrono::milliseconds stall_every(arg(4) ? std::atol(arg(4)) : 2000);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LinkLoadResult loaded = load_device_link(config::so_file);
    if (!loaded.link) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 2;
    }
    DeviceLink *link = loaded.link.get();
    set_device_link(link);
    const long rss_start = resident_kb();

    SimProcess clean({"--freeze", "--seed", "7"});
    // The noisy meter answers after each exchange's time on a 115200-baud line,
    // so that what it answers after a stall arrives frame by frame.
    std::vector<std::string> noisy_args{"--freeze", "--seed", "7", "--drop", drop, "--corrupt", corrupt, "--line-baud", "115200"};
    if (transport != "pty")
        noisy_args.insert(noisy_args.end(), {"--" + transport, "0"});
    SimProcess noisy(noisy_args);
    const std::string noisy_where = transport == "tcp"          ? noisy.tcp_url()
                                    : transport == "modbus-tcp" ? noisy.modbus_tcp_url()
                                                                : noisy.link();
    RequestCount requests(noisy.log_path());
    MessageBoxWatcher boxes;  // failure messages of the status reader and the archive read

    if (!open_on(link, clean.link(), 1))
        return 2;
    config::configuration_device = 0;
    config::configuration_dev = 0;
    config::number_channel = 4;
    MainWindow w;
    w.dispenser_tab->settle_time = std::chrono::milliseconds(50);
    w.show();
    spin();

    Soak soak(w);
    auto never = [] { return false; };
    soak.measure_pages(never);
    soak.status_page(never);
    soak.doser_page(never);
    soak.archive_page();
    if (soak.measure_ref.size() != 4 || soak.status_ref.isEmpty() || soak.doser_ref.size() != 3 ||
        soak.archive_ref.empty()) {
        std::fprintf(stderr, "no reference from the clean meter\n");
        return 2;
    }
    soak.reference = false;
    const size_t boxes_of_reference = boxes.boxes.size();

    if (!open_on(link, noisy_where, 3))
        return 2;
    auto staller = std::make_unique<Staller>(noisy, stall_ms, stall_every);
    QElapsedTimer clock;
    clock.start();
    long rss_first_thousand = -1;
    const long share = std::max(50L, std::min(1000L, exchanges / 8));
    long phase_end = 0;
    auto phase_done = [&] {
        const long n = requests.now();
        if (rss_first_thousand < 0 && n >= 1000)
            rss_first_thousand = resident_kb();
        return n >= phase_end || n >= exchanges;
    };
    auto next_phase = [&] { phase_end = requests.now() + share; };
    while (requests.now() < exchanges) {
        next_phase();
        soak.measure_pages(phase_done);
        next_phase();
        soak.status_page(phase_done);
        next_phase();
        soak.doser_page(phase_done);
        if (requests.now() < exchanges)
            soak.archive_page();
    }
    if (rss_first_thousand < 0)
        rss_first_thousand = resident_kb();
    const int stalls = staller->stalls;
    staller.reset();
    const long handled = requests.now();
    link->close_connection();
    return_code = -1;

    const Tally all{soak.measure.shown + soak.status.shown + soak.doser.shown + soak.archive.shown,
                    soak.measure.wrong + soak.status.wrong + soak.doser.wrong + soak.archive.wrong,
                    soak.measure.errors + soak.status.errors + soak.doser.errors + soak.archive.errors,
                    soak.measure.ended + soak.status.ended + soak.doser.ended + soak.archive.ended};
    std::printf("soak over %s: %ld exchanges at drop %s corrupt %s, %d stalls of %lld ms, %.1f s, %zu failure messages closed\n",
                transport.c_str(), handled, drop.c_str(), corrupt.c_str(), stalls, static_cast<long long>(stall_ms.count()),
                clock.elapsed() / 1000.0, boxes.boxes.size() - boxes_of_reference);
    std::map<QString, int> messages;
    for (size_t i = boxes_of_reference; i < boxes.boxes.size(); ++i)
        ++messages[boxes.boxes[i].text.simplified()];
    for (const auto &[text, n] : messages)
        std::printf("  message \"%s\" %d times\n", text.toUtf8().constData(), n);
    print("Измерения", soak.measure);
    print("Состояние", soak.status);
    print("Дозатор", soak.doser);
    print("Архивы", soak.archive);
    print("all", all);
    std::printf("resident memory: %ld kB at start, %ld kB after 1000 exchanges, %ld kB at end\n", rss_start,
                rss_first_thousand, resident_kb());
    set_device_link(nullptr);
    std::fflush(stdout);
    std::_Exit(all.wrong == 0 ? 0 : 1);
}
