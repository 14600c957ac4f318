// Start-up to the first picture: the real program (./ketran-monitor, no
// options: no link, nothing read) against a bare Qt window of the same size
// holding a notebook of ten empty pages with the same captions, each started
// as its own process that ends right after its first paint (a preloaded
// library, libbench_first_paint.so, ends it). Runs alternate; the figures are
// medians of wall time from start to exit, CPU time (user + system) and peak
// resident memory, and the program's ratios to the bare window.
// Targets: time and CPU <= 1.3x, peak memory <= 1.2x.
//   bench_startup [runs] [program]   (15, ./ketran-monitor beside this program)
//   bench_startup --bare             the bare window itself
#include <QApplication>
#include <QTabWidget>
#include <QWidget>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int bare_window(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Монитор для расходомера КЕТРАН (исполнение ОЛМИ-7)"));
    window.setFixedSize(1250, 760);
    auto *notebook = new QTabWidget(&window);
    notebook->setGeometry(10, 40, 1200, 670);
    for (const char *caption : {"Параметры программы", "Периферия", "Токовые выходы", "Дозатор", "Архивы",
                                "Измерения", "Состояние", "Калибровка", "Параметры", "Сист. настр."})
        notebook->addTab(new QWidget, QString::fromUtf8(caption));
    window.show();
    return app.exec();
}

struct Run {
    double wall_ms = 0;
    double cpu_ms = 0;
    double rss_mb = 0;
};

// Starts `argv` with the first-paint library preloaded and waits for its end.
bool run_once(const std::vector<std::string> &args, const std::string &preload, Run &out)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        setenv("LD_PRELOAD", preload.c_str(), 1);
        // The program's own output (it writes nothing on a clean start) is not the benchmark's.
        if (std::FILE *null = std::fopen("/dev/null", "w"))
            dup2(fileno(null), STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", args[0].c_str(), status);
        return false;
    }
    out.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
    out.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    out.rss_mb = usage.ru_maxrss / 1024.0;
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Medians {
    double wall_ms, cpu_ms, rss_mb;
};

Medians medians(const std::vector<Run> &runs)
{
    std::vector<double> w, c, r;
    for (const Run &x : runs) {
        w.push_back(x.wall_ms);
        c.push_back(x.cpu_ms);
        r.push_back(x.rss_mb);
    }
    return {median(w), median(c), median(r)};
}

std::string beside_self(const char *name)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string("./x");
    dir.erase(dir.rfind('/') + 1);
    return dir + name;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0)
        return bare_window(argc, argv);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string preload = beside_self("libbench_first_paint.so");
    const std::vector<std::string> program{argc > 2 ? std::string(argv[2]) : beside_self("ketran-monitor")};
    const std::vector<std::string> bare{beside_self("bench_startup"), "--bare"};

    std::vector<Run> program_runs, bare_runs;
    // One of each first, not counted: files in the page cache for both.
    Run warm;
    if (!run_once(program, preload, warm) || !run_once(bare, preload, warm))
        return 1;
    for (int i = 0; i < runs; ++i) {
        Run p, b;
        if (!run_once(program, preload, p) || !run_once(bare, preload, b))
            return 1;
        program_runs.push_back(p);
        bare_runs.push_back(b);
    }
    const Medians p = medians(program_runs), b = medians(bare_runs);
    std::printf("start-up to first paint, medians of %d runs each\n", runs);
    std::printf("%-16s %8s %8s %10s\n", "", "time ms", "CPU ms", "peak MB");
    std::printf("%-16s %8.1f %8.1f %10.1f\n", "program", p.wall_ms, p.cpu_ms, p.rss_mb);
    std::printf("%-16s %8.1f %8.1f %10.1f\n", "bare ten tabs", b.wall_ms, b.cpu_ms, b.rss_mb);
    std::printf("%-16s %7.2fx %7.2fx %9.2fx   (targets <= 1.3x, 1.3x, 1.2x)\n", "ratio", p.wall_ms / b.wall_ms,
                p.cpu_ms / b.cpu_ms, p.rss_mb / b.rss_mb);
    return 0;
}
