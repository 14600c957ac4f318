// ketran-sim: a simulated KETRAN OLMI-7 flow meter on a pseudo-terminal and
// on the network.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <stdexcept>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "cp1251.h"
#include "device_model.h"
#include "options.h"
#include "pty_link.h"
#include "register_image.h"
#include "slave_server.h"
#include "tcp_server.h"

namespace {

// Set by the signal handler and handed to the listeners and to run_line; the idle loop in
// serve_line reads it too. Nothing resets it, so a signal that arrives during start-up still
// counts once serving begins.
std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int)
{
    g_stop.store(true);
}

void install_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: poll returns at once
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a peer that has closed its connection then fails with an error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// Serves the line's meters on the pty (when there is one) and on the network
// listeners asked for, until a stop signal.
void serve_line(const ksim::Options &options, const ksim::PtyLink *pty, std::span<ksim::SlaveServer *const> servers)
{
    // One mutex goes to every listener and to run_line. It is declared before the listeners, so it
    // is destroyed after them even when an exception leaves this function.
    std::mutex line;
    ksim::SlaveServer::share_line(servers);
    std::vector<std::unique_ptr<ksim::TcpServer>> listeners;
    auto listen = [&](ksim::TcpServer::Kind kind, int port) {
        // A negative port means the listener was not asked for.
        if (port < 0)
            return;
        ksim::TcpServer::Options o;
        o.kind = kind;
        o.address = options.listen;
        o.port = port;
        o.line_speed = options.server.line_baud > 0 ? static_cast<int>(options.server.line_baud) : 19200;
        o.drop_after = options.drop_connection_after;
        listeners.push_back(std::make_unique<ksim::TcpServer>(o, servers, line));
    };
    listen(ksim::TcpServer::Kind::device_server, options.tcp_port);
    listen(ksim::TcpServer::Kind::gateway, options.modbus_tcp_port);
    // Both listeners are built before either starts, so a constructor that throws leaves none
    // running.
    for (const auto &l : listeners) {
        std::printf("listening %s\n", l->url().c_str());
        l->start(g_stop);
    }
    if (pty)
        std::printf("ready %s\n", pty->link_path().c_str());
    else
        std::printf("ready\n");
    // Stdout to a pipe is fully buffered; without the flush a program waiting for the "ready" line
    // would not see it.
    std::fflush(stdout);
    if (pty) {
        ksim::SlaveServer::run_line(pty->master(), servers, g_stop, &line);
    } else {
        // With no descriptors, poll is just a 100 ms sleep. It bounds the wait when the signal is
        // delivered to another thread and does not interrupt this one.
        while (!g_stop.load())
            ::poll(nullptr, 0, 100);
    }
    listeners.clear();
}

// A multi-drop line: every slave its own register image, model and server,
// all on the one pty, one shared log.
int serve_bus(const ksim::Options &options)
{
    // Members are destroyed in reverse order, so the server goes before the model and the image it
    // was built on. The pointers keep those objects at fixed addresses while a Slave is moved into
    // the vector.
    struct Slave {
        std::unique_ptr<ksim::RegisterImage> image;
        std::unique_ptr<ksim::DeviceModel> model;
        std::unique_ptr<ksim::SlaveServer> server;
    };
    // Declared outside the try block so the handler can close it; by then unwinding has destroyed
    // the slaves that share it.
    std::FILE *log = nullptr;
    try {
        if (!options.server.log_path.empty()) {
            log = std::fopen(options.server.log_path.c_str(), "w");
            if (!log)
                throw std::runtime_error("cannot open log file " + options.server.log_path);
        }
        std::unique_ptr<ksim::PtyLink> pty;
        if (!options.link.empty())
            pty = std::make_unique<ksim::PtyLink>(options.link);
        std::vector<Slave> slaves;
        for (const ksim::BusSlave &b : options.bus) {
            ksim::ModelOptions model = options.model;
            model.address = b.address;
            // Slaves at different addresses get different seeds: base seed 1 and address 3 give 4.
            model.seed = options.model.seed + static_cast<std::uint64_t>(b.address);
            // The model takes the position of the rate in kRates, not the rate itself: 19200 is
            // index 4.
            model.baud_index = static_cast<int>(std::find(std::begin(ksim::kRates), std::end(ksim::kRates), b.rate) -
                                                std::begin(ksim::kRates));
            ksim::ServerOptions server = options.server;
            server.seed = model.seed;
            server.line_rate = b.rate;
            server.line_baud = b.rate;
            server.foreign = b.foreign;
            server.shared_log = log;
            // A foreign slave without a name gets an empty one, while an ordinary slave without a
            // name keeps the one from the common server options.
            if (b.foreign)
                server.name = b.name.empty() ? std::vector<std::uint8_t>{} : ksim::device_name_field(b.name);
            else if (!b.name.empty())
                server.name = ksim::device_name_field(b.name);
            Slave s;
            s.image = std::make_unique<ksim::RegisterImage>();
            s.model = std::make_unique<ksim::DeviceModel>(*s.image, model);
            s.server = std::make_unique<ksim::SlaveServer>(pty ? pty->master() : -1, *s.image, *s.model, server);
            slaves.push_back(std::move(s));
        }
        std::vector<ksim::SlaveServer *> servers;
        for (Slave &s : slaves) {
            if (!s.server->foreign())
                s.model->start();
            servers.push_back(s.server.get());
        }
        serve_line(options, pty.get(), servers);
        for (Slave &s : slaves)
            s.model->stop();
        // The servers hold the shared log, so they must be gone before it is closed below.
        slaves.clear();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ketran-sim: %s\n", e.what());
        if (log)
            std::fclose(log);
        return 1;
    }
    if (log)
        std::fclose(log);
    return 0;
}

// Writes straight into the table, past check_write and apply_write, so a preset is neither refused
// nor carried out as a command. Words go to consecutive registers: address 100 with two words
// fills 100 and 101.
void apply_presets(const ksim::Options &options, ksim::RegisterImage &image)
{
    std::scoped_lock lock(image.mutex);
    for (const auto &p : options.presets)
        for (std::size_t i = 0; i < p.words.size(); ++i)
            image.holding[p.addr + i] = p.words[i];
}

// Every nonzero holding register, "ADDR VALUE" per line; written to a
// temporary file first, so a reader never sees half of it.
void dump_holding(const std::string &path, ksim::RegisterImage &image)
{
    const std::string tmp = path + ".part";
    std::FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "ketran-sim: cannot write %s\n", tmp.c_str());
        return;
    }
    {
        // Held for the whole loop, so the dump shows the registers at a single moment.
        std::scoped_lock lock(image.mutex);
        for (std::size_t a = 0; a < ksim::RegisterImage::kCount; ++a)
            if (image.holding[a] != 0)
                std::fprintf(f, "%zu %u\n", a, static_cast<unsigned>(image.holding[a]));
    }
    // Buffered data may fail to reach the disk only at fclose. In that case the rename is skipped
    // and an earlier dump stays in place.
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0)
        std::fprintf(stderr, "ketran-sim: cannot write %s\n", path.c_str());
}

}  // namespace

// Exits with 2 for bad options, 1 for a failure while setting up or serving, and 0 after a normal
// stop. Presets and the dump apply to the single meter only; serve_bus does neither.
int main(int argc, char **argv)
{
    ksim::Options options;
    try {
        options = ksim::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ketran-sim: %s\n%s", e.what(), ksim::kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(ksim::kUsage, stdout);
        return 0;
    }
    install_signals();
    // Line timing is emulated with sleeps: wake as close to the due time as the
    // kernel allows instead of within its default 50 us slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    if (!options.bus.empty())
        return serve_bus(options);
    try {
        auto image = std::make_unique<ksim::RegisterImage>();
        ksim::DeviceModel model(*image, options.model);
        std::unique_ptr<ksim::PtyLink> pty;
        if (!options.link.empty())
            pty = std::make_unique<ksim::PtyLink>(options.link);
        ksim::SlaveServer server(pty ? pty->master() : -1, *image, model, options.server);
        apply_presets(options, *image);
        model.start();
        ksim::SlaveServer *const servers[] = {&server};
        serve_line(options, pty.get(), servers);
        model.stop();
        if (!options.dump.empty())
            dump_holding(options.dump, *image);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ketran-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
