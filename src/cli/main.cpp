// ketran-cli: the meter without a screen, for scripts, timers and SSH
// sessions. Qt Core only; the device link library is found as the window
// finds it (c_files/main.so beside the program, then in the working folder).
#include "commands.h"
#include "device_link.h"
#include "options.h"
#include "output.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <optional>
#include <cstdio>

namespace {

void on_signal(int)
{
    cli::interrupted.cancel();
}

}  // namespace

int main(int argc, char **argv)
{
    // The program's names: the history's default file is the window's one.
    QCoreApplication::setOrganizationName(QStringLiteral("ketran-monitor"));
    QCoreApplication::setApplicationName(QStringLiteral("ketran-monitor"));
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const cli::Parsed parsed = cli::parse(args);
    if (const auto *p = std::get_if<cli::Print>(&parsed)) {
        cli::out(p->text);
        return cli::done;
    }
    if (const auto *r = std::get_if<cli::Refusal>(&parsed)) {
        cli::err(r->message);
        cli::err(r->usage.chopped(r->usage.endsWith(QLatin1Char('\n')) ? 1 : 0));
        return cli::usage;
    }

    // No SA_RESTART: a wait in the link ends at once, and the command ends
    // at its next line boundary.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    LinkLoadResult loaded = load_device_link_from(device_link_paths(program_dir()));
    if (!loaded.link) {
        cli::err(QStringLiteral("Не загружена библиотека связи с прибором: %1").arg(QString::fromStdString(loaded.error)));
        return cli::port_failed;
    }
    set_device_link(loaded.link.get());
    const cli::Options &options = std::get<cli::Options>(parsed);
    // The database drivers of the history are plugins found through the application
    // object. The commissioning report brings its own GUI application instead, which
    // cannot share the process with a core one.
    std::optional<QCoreApplication> app;
    if (!(options.command == cli::Command::config && options.config.action == cli::ConfigAction::report))
        app.emplace(argc, argv);
    const int code = cli::run(options);
    set_device_link(nullptr);
    return code;
}
