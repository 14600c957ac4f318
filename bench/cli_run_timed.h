// ketran-cli of this build run to its end by a benchmark: its exit code,
// wall time and peak resident memory.
#pragma once

#include "sim_fixture.h"

#include <QElapsedTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct TimedRun {
    int code = -1;
    double seconds = 0;
    long max_rss_kb = 0;
};

inline TimedRun run_cli_timed(const std::vector<std::string> &args)
{
    std::vector<std::string> all{build_program("ketran-cli")};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    TimedRun r;
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.max_rss_kb = usage.ru_maxrss;
    return r;
}
