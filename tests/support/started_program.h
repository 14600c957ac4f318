// The program as main.cpp starts it, on the real c_files/main.so: the GUI
// wait link in front of the library, the window built with the command
// line's fields, --connect pressed once the event loop runs. Tests that must
// see what the engineer gets start here rather than from a bare page.
//
//   SimProcess sim({"--freeze"});
//   StartedProgram p(sim, {"--connect"});
//   ASSERT_TRUE(p.wait_connected());
//   p.window().notebook->setCurrentIndex(8);
#pragma once

#include "config.h"
#include "main_window.h"
#include "pages/program_params/program_params.h"
#include "registers.h"
#include "sim_fixture.h"
#include "sim_link.h"
#include "startup.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

#include <chrono>

class StartedProgram {
public:
    // `args` are the program's options after --port (for example "--connect",
    // "--baud", "115200"); the port is the simulator's link.
    StartedProgram(const SimProcess &sim, const QStringList &args = {})
        : StartedProgram(QString::fromStdString(sim.link()), args)
    {
    }
    StartedProgram(const QString &port, const QStringList &args = {})
        : program_(real_device_link(),
                   parse_start_options(QStringList{QStringLiteral("ketran-monitor"), QStringLiteral("--port"), port} + args))
    {
        program_.start();
    }
    ~StartedProgram()
    {
        if (return_code.load() == 0)
            program_.link().close_connection();
        return_code = -1;
    }

    MainWindow &window() { return program_.window(); }
    Program &program() { return program_; }

    // Runs the event loop until the bar says the link is open (or `ms` pass).
    bool wait_connected(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return window().status_channel->text() == QStringLiteral("Канал открыт"); },
                               ms);
    }

private:
    Program program_;
};
