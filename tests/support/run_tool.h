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

// `args` is the program (looked up in PATH) and its arguments; `dir`, when
// given, the folder it runs in. True when it ran and exited with 0.
inline bool run_tool(const QStringList &args, QByteArray *output = nullptr, const QString &dir = QString())
{
    if (args.isEmpty())
        return false;
    QTemporaryFile log;
    if (!log.open())
        return false;
    std::vector<std::string> strings;
    for (const QString &a : args)
        strings.push_back(QFile::encodeName(a).toStdString());
    std::vector<char *> argv;
    for (auto &a : strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log_path = QFile::encodeName(log.fileName()).toStdString();
    const std::string folder = QFile::encodeName(dir).toStdString();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        const int fd = ::open(log_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) {
        log.seek(0);
        *output = log.readAll();
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
