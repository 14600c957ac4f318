// Runs a program to its end and collects what it printed on stdout and
// stderr. fork and exec as the simulator fixture does (not QProcess): a test
// program under ThreadSanitizer keeps track of its threads across the fork.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A program's arguments as execv/execvp take them, made before the fork
// (the child may only make async-signal-safe calls until exec).
class ExecArgs {
public:
    explicit ExecArgs(const QStringList &args)
    {
        for (const QString &a : args)
            strings_.push_back(QFile::encodeName(a).toStdString());
        for (auto &a : strings_)
            argv_.push_back(a.data());
        argv_.push_back(nullptr);
    }
    ExecArgs(const ExecArgs &) = delete;
    ExecArgs &operator=(const ExecArgs &) = delete;
    char *const *argv() const { return argv_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char *> argv_;
};

// Runs `args` (the program, looked up in PATH, and its arguments) to its end
// in folder `dir` (when given), stdout to file `out_path`, stderr to
// `err_path` (the same file for both when equal). Gives the exit code, -2
// when it did not exit (a signal), -1 when it could not be started.
inline int run_to_end(const QStringList &args, const QString &out_path, const QString &err_path,
                      const QString &dir = QString())
{
    if (args.isEmpty())
        return -1;
    const ExecArgs argv(args);
    const std::string out = QFile::encodeName(out_path).toStdString();
    const std::string err = QFile::encodeName(err_path).toStdString();
    const std::string folder = QFile::encodeName(dir).toStdString();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        const int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0)
            ::dup2(fd, STDOUT_FILENO);
        const int efd = err == out ? fd : ::open(err.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (efd >= 0)
            ::dup2(efd, STDERR_FILENO);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::execvp(argv.argv()[0], argv.argv());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// What a program printed on stdout and on stderr, and its exit code.
struct ProgramRun {
    int code = -1;
    QByteArray out, err;
};

inline ProgramRun run_program(const QStringList &args, const QString &dir = QString())
{
    ProgramRun r;
    QTemporaryFile out, err;
    if (!out.open() || !err.open())
        return r;
    r.code = run_to_end(args, out.fileName(), err.fileName(), dir);
    r.out = out.readAll();
    r.err = err.readAll();
    return r;
}

// stdout and stderr together in `output`. True when it ran and exited with 0.
inline bool run_tool(const QStringList &args, QByteArray *output = nullptr, const QString &dir = QString())
{
    QTemporaryFile log;
    if (!log.open())
        return false;
    const int code = run_to_end(args, log.fileName(), log.fileName(), dir);
    if (output)
        *output = log.readAll();
    return code == 0;
}

// A program running in the background (looked up in PATH), stdout and stderr
// into files of its own; `as_user` other than 0: it runs as that user (and
// group), in folder /. Ended with the object: SIGTERM, and SIGKILL when it
// has not ended two seconds later.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const QStringList &args, uid_t as_user = 0) : dir_(std::make_unique<QTemporaryDir>())
    {
        out_ = dir_->filePath(QStringLiteral("out"));
        err_ = dir_->filePath(QStringLiteral("err"));
        const ExecArgs argv(args);
        const std::string out = QFile::encodeName(out_).toStdString();
        const std::string err = QFile::encodeName(err_).toStdString();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec.
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0)
                ::_exit(125);
            if (as_user != 0 && (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(as_user) != 0 ||
                                 ::setuid(as_user) != 0))
                ::_exit(124);
            ::execvp(argv.argv()[0], argv.argv());
            ::_exit(127);
        }
    }
    BackgroundProgram(const BackgroundProgram &) = delete;
    BackgroundProgram &operator=(const BackgroundProgram &) = delete;
    ~BackgroundProgram()
    {
        if (pid_ <= 0 || code_ != still_running)
            return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (code_ == still_running) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    pid_t pid() const { return pid_; }
    // Sends `signal` and waits for the end: the exit code, -2 after a signal.
    int stop(int signal = SIGTERM)
    {
        if (pid_ > 0 && code_ == still_running)
            ::kill(pid_, signal);
        return wait();
    }
    // Waits for the end: the exit code, -2 after a signal.
    int wait()
    {
        if (code_ != still_running || pid_ <= 0)
            return code_;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        return code_;
    }
    bool running()
    {
        if (code_ != still_running || pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        return false;
    }
    QString out() const { return read(out_); }
    QString err() const { return read(err_); }

private:
    static constexpr int still_running = -3;
    static QString read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    std::unique_ptr<QTemporaryDir> dir_;
    QString out_, err_;
    pid_t pid_ = -1;
    int code_ = still_running;
};
