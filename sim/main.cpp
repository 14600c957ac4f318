// ketran-sim: a simulated KETRAN OLMI-7 flow meter on a pseudo-terminal.
#include <signal.h>
#include <sys/prctl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "device_model.h"
#include "options.h"
#include "pty_link.h"
#include "register_image.h"
#include "slave_server.h"

namespace {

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
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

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
    try {
        auto image = std::make_unique<ksim::RegisterImage>();
        ksim::DeviceModel model(*image, options.model);
        ksim::PtyLink pty(options.link);
        ksim::SlaveServer server(pty.master(), *image, model, options.server);
        model.start();
        std::printf("ready %s\n", pty.link_path().c_str());
        std::fflush(stdout);
        server.run(g_stop);
        model.stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ketran-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
