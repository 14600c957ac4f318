// CPU time of the GUI thread of the real program while "Измерения" reads four
// channels from ketran-sim at 115200 baud, as a share of wall time (100% =
// one core). ./ketran-monitor is started as a process, as the engineer starts
// it (its window, its connection bar, its wiring), with --connect, on an X
// server of its own (Xvfb); a preloaded driver (window_driver.so, the program
// unchanged) selects "Измерения", presses "Старт чтения" and later "График".
// The GUI thread's CPU is read from /proc/PID/task/PID (the main thread) over
// a fixed wall interval:
//   reading        the page reading, the trend window not open
//   trend open     "График" open after FILL seconds of reading (600: its
//                  10-minute time window full of points)
// Targets: reading <= 5%, trend open <= 10%.
//   bench_live_cpu [SECONDS [FILL]]     (10 and 600)
// Each phase prints the GUI thread's share, the whole process's share and
// the meter's requests per second.
//
// Where the time went (perf, cpu-clock samples of the GUI thread): every new
// value on "Измерения" changed a label that could change size, which laid
// out the page, the notebook's stack and the notebook again; the notebook
// then repainted whole (tabs, frame, every label, the buttons), the frame's
// large fills handed to Qt's thread pool (the condition-variable wake-ups).
// The value labels now have a fixed size (widened only for a text that does
// not fit), so a value repaints its own label only. With "График" open most
// time went to Qt Charts rebuilding each curve's outline on every axis range
// change; the curves are now filled once per refresh, after the axes.
// Measured on a shared 2-core machine, 10 s per phase, 600 s of reading
// before "График":  before: reading 13.7%, trend open 20.3%;
//                   after:  reading 2.0%,  trend open 6.0%.
#include "sim_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Starts `args` with `env` added; its output goes to `output` (or nowhere).
pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &env, int keep_fd = -1,
            const std::string &output = "/dev/null")
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Out of the way of the descriptors set below, whatever its number.
        const int keep = keep_fd >= 0 ? fcntl(keep_fd, F_DUPFD, 10) : -1;
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (keep >= 0)
            dup2(keep, 3);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// CPU seconds (user + system) of one thread, or of the whole process (tid 0).
double cpu_seconds(pid_t pid, pid_t tid)
{
    const std::string path = "/proc/" + std::to_string(pid) + (tid ? "/task/" + std::to_string(tid) : "") + "/stat";
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13, then utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i)
        fields >> f;
    fields >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The main thread's exact run time from schedstat when the kernel keeps it.
double thread_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns)
        return double(ns) / 1e9;
    return cpu_seconds(pid, pid);
}

bool wait_for_line(const std::string &file, const std::string &line, pid_t alive, double seconds)
{
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);)
            if (l == line)
                return true;
        if (kill(alive, 0) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct Phase {
    double gui = 0, process = 0, requests_per_s = 0;
};

Phase measure(pid_t pid, const SimProcess &sim, double seconds)
{
    const double gui0 = thread_seconds(pid), all0 = cpu_seconds(pid, 0);
    const std::size_t req0 = sim.log_lines().size();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Phase p;
    p.gui = (thread_seconds(pid) - gui0) / wall;
    p.process = (cpu_seconds(pid, 0) - all0) / wall;
    p.requests_per_s = double(sim.log_lines().size() - req0) / wall;
    return p;
}

void print(const char *what, const Phase &p, double target)
{
    std::printf("%-11s GUI thread CPU %5.1f%% of a core (target <= %.0f%%), whole process %5.1f%%, %6.1f requests/s\n",
                what, p.gui * 100, target, p.process * 100, p.requests_per_s);
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double fill = argc > 2 ? std::atof(argv[2]) : 600.0;
    char dir_template[] = "/tmp/bench-live-cpu-XXXXXX";
    const std::string dir = mkdtemp(dir_template);

    // An X server of its own: the program paints as on the engineer's desktop.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 1;
    const pid_t xvfb = start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1400x1000x24"}, {},
                             fds[1], dir + "/xvfb.log");
    close(fds[1]);
    // The number, then a newline in a write of its own: read up to it, as
    // Xvfb ends when the pipe is closed before it is written.
    char number[32] = {};
    std::size_t got = 0;
    while (got < sizeof number - 1 && (got == 0 || number[got - 1] != '\n')) {
        const ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    close(fds[0]);
    if (got == 0 || number[got - 1] != '\n') {
        std::fprintf(stderr, "Xvfb did not start\n");
        stop(xvfb);
        return 1;
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(std::atoi(number));
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (access(socket.c_str(), F_OK) != 0 || kill(xvfb, 0) != 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        stop(xvfb);
        return 1;
    }
    const std::string display = std::string("DISPLAY=:") + std::to_string(std::atoi(number));

    SimProcess sim({"--channels", "4", "--line-baud", "115200"});
    const std::string marks = dir + "/marks", open_trend = dir + "/open-trend", output = dir + "/output";
    const std::string monitor = build_program("ketran-monitor");
    const pid_t program =
        start({monitor, "--port", sim.link(), "--baud", "115200", "--address", "1", "--connect"},
              {display, "QT_QPA_PLATFORM=xcb", "LD_PRELOAD=" + build_program("window_driver.so"),
               "KETRAN_DRIVE=Измерения,startread," + open_trend + ",trend_open", "KETRAN_DRIVE_MARK=" + marks},
              -1, output);
    int status = 1;
    if (!wait_for_line(marks, "startread", program, 60)) {
        std::fprintf(stderr, "the program never started reading; its output:\n");
        std::ifstream in(output);
        for (std::string l; std::getline(in, l);)
            std::fprintf(stderr, "  %s\n", l.c_str());
        std::fprintf(stderr, "Xvfb (display %s, %s):\n", number, kill(xvfb, 0) == 0 ? "running" : "ended");
        std::ifstream x(dir + "/xvfb.log");
        for (std::string l; std::getline(x, l);)
            std::fprintf(stderr, "  %s\n", l.c_str());
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up
        const Phase reading = measure(program, sim, seconds);
        print("reading", reading, 5);
        std::fflush(stdout);
        // The trend's time window filled by reading on, then "График".
        const double more = fill - seconds - 2;
        if (more > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(more));
        std::ofstream(open_trend).put('\n');
        if (!wait_for_line(marks, "trend_open", program, 30)) {
            std::fprintf(stderr, "the trend window was never opened\n");
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const Phase trend = measure(program, sim, seconds);
            print("trend open", trend, 10);
            std::printf("(ketran-monitor on Xvfb, %.0f s per phase, the trend opened after %.0f s of reading)\n",
                        seconds, fill);
            status = 0;
        }
    }
    stop(program);
    stop(xvfb);
    std::remove(marks.c_str());
    std::remove(open_trend.c_str());
    std::remove(output.c_str());
    std::remove((dir + "/xvfb.log").c_str());
    rmdir(dir.c_str());
    return status;
}
