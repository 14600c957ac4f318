// Starts ketran-sim on a private pty link for one test and stops it again.
//
//   SimProcess sim({"--channels", "2", "--freeze"});
//   open(sim.link().c_str(), ...);          // talk Modbus RTU to it
//   sim.log_lines();                          // one JSON line per request
//
// With "--tcp", "0" and/or "--modbus-tcp", "0" among the arguments it also
// listens on free ports of 127.0.0.1, on the same line as the pty:
//   SimProcess sim({"--tcp", "0", "--modbus-tcp", "0"});
//   sim.tcp_url();         // "tcp://127.0.0.1:PORT", RTU frames inside TCP
//   sim.modbus_tcp_url();  // "modbus-tcp://127.0.0.1:PORT", a Modbus TCP gateway
//   sim.tcp_port(), sim.modbus_tcp_port()   // the ports, 0 when not listening
//
// ketran-sim is found beside the running test program (build_program()). The
// simulator gets PR_SET_PDEATHSIG, so create a SimProcess on a thread that
// outlives it (the test body).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A program or library of the build, by its path relative to the build
// folder, where every test and benchmark program lies too: found at run time
// from the running program's own path, so that no absolute path is compiled
// in and a test compiles the same (and hits the compiler cache) in any clone.
inline std::string build_program(const char *relative)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, std::size_t(n)) : std::string("./");
    dir.erase(dir.rfind('/') + 1);
    return dir + relative;
}

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> extra_args = {}) : SimProcess(std::move(extra_args), std::string())
    {
    }

    // Serves on `link_path` instead of a fresh one (an existing symlink there
    // is replaced): a meter plugged in again where an earlier one was.
    SimProcess(std::vector<std::string> extra_args, std::string link_path)
    {
        static std::atomic<unsigned> counter{0};
        const std::string stem =
            "/tmp/ketran-sim-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        link_ = link_path.empty() ? stem + ".tty" : std::move(link_path);
        log_ = stem + ".log";

        std::vector<std::string> args{build_program("ketran-sim"), "--link", link_, "--log", log_};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) {
            ::close(out[0]);
            ::close(out[1]);
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        const bool ready = wait_ready(out[0]);
        ::close(out[0]);
        if (!ready) {
            stop();
            throw std::runtime_error("ketran-sim did not report ready: " + build_program("ketran-sim"));
        }
    }

    ~SimProcess() { stop(); }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    const std::string &link() const { return link_; }
    std::string log_path() const { return log_; }
    // Where the network listeners asked for listen; empty or 0 when not asked for.
    const std::string &tcp_url() const { return tcp_url_; }
    const std::string &modbus_tcp_url() const { return modbus_tcp_url_; }
    int tcp_port() const { return url_port(tcp_url_); }
    int modbus_tcp_port() const { return url_port(modbus_tcp_url_); }

    std::vector<std::string> log_lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The meter vanishes at once, as a pulled adapter does: SIGKILL, so its
    // pty goes with it and it cleans nothing up. The link path is left
    // dangling, as the dead simulator left it; the log stays readable.
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        killed_ = true;
        // The adapter's device node goes with it. A link left pointing at the
        // dead pty's /dev/pts number would lead to whatever meter another
        // test opens next under that number.
        ::unlink(link_.c_str());
    }

    // The meter falls silent while its pty stays, as when the line to it is
    // cut but the adapter stays plugged in: SIGSTOP. resume() lets it go on
    // (it then answers what was sent to it meanwhile).
    void pause()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGSTOP);
    }
    void resume()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
    }

    // SIGTERM, then SIGKILL if it has not ended within 3 s; removes temp files.
    // After kill() the link path is removed only while it still dangles: a
    // simulator started on the same path since then keeps its link.
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::kill(pid_, SIGCONT);  // a paused one must run to end
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            int status = 0;
            for (;;) {
                const pid_t r = ::waitpid(pid_, &status, WNOHANG);
                if (r == pid_ || (r < 0 && errno != EINTR))
                    break;
                if (std::chrono::steady_clock::now() >= deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pid_ = -1;
        }
        struct stat target {};
        if (!killed_ || ::stat(link_.c_str(), &target) != 0)
            ::unlink(link_.c_str());
        ::unlink(log_.c_str());
    }

private:
    static int url_port(const std::string &url)
    {
        const auto colon = url.rfind(':');
        return url.empty() || colon == std::string::npos ? 0 : std::stoi(url.substr(colon + 1));
    }

    // Reads the child's stdout until its "ready PATH" line, for at most 5 s;
    // "listening URL" lines before it name its network listeners.
    bool wait_ready(int fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string got;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;  // exited before ready
            got.append(buf, static_cast<std::size_t>(n));
            for (auto nl = got.find('\n'); nl != std::string::npos; nl = got.find('\n')) {
                const std::string line = got.substr(0, nl);
                got.erase(0, nl + 1);
                if (line.rfind("listening tcp://", 0) == 0)
                    tcp_url_ = line.substr(10);
                else if (line.rfind("listening modbus-tcp://", 0) == 0)
                    modbus_tcp_url_ = line.substr(10);
                else
                    return line == "ready " + link_;
            }
        }
    }

    std::string link_;
    std::string log_;
    std::string tcp_url_;
    std::string modbus_tcp_url_;
    pid_t pid_ = -1;
    bool killed_ = false;
};
