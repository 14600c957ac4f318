// Runs a program to its end and collects what it printed on stdout and
// stderr. fork and exec as the simulator fixture does (not QProcess): a test
// program under ThreadSanitizer keeps track of its threads across the fork.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs `args` (the program, looked up in PATH, and its arguments) to its end
// in folder `dir` (when given), stdout to file `out_path`, stderr to
// `err_path` (the same file for both when equal). Gives the exit code, -2
// when it did not exit (a signal), -1 when it could not be started.
inline int run_to_end(const QStringList &args, const QString &out_path, const QString &err_path,
                      const QString &dir = QString())
{
    if (args.isEmpty())
        return -1;
    std::vector<std::string> strings;
    for (const QString &a : args)
        strings.push_back(QFile::encodeName(a).toStdString());
    std::vector<char *> argv;
    for (auto &a : strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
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
        ::execvp(argv[0], argv.data());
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
