// What the program does between parsing its command line and running its
// event loop, in one place: the program itself (main.cpp) and the tests that
// must see the window exactly as the engineer gets it both start here.
#pragma once

#include "main_window.h"
#include "meter_scan.h"
#include "pages/program_params/start_options.h"
#include "shared/gui_wait.h"

#include <memory>

namespace history {
class Writer;
}

class DeviceLink;

// The program's name, version and organisation, as --help, --version and the
// settings folder use them. Before any argument is parsed.
void set_program_identity();

// Qt's own dialogs (file choosers, Yes/No buttons) speak Russian, as the window
// does. Needs the application object; harmless where no translation is installed.
void install_russian_translation();

// The running program over a loaded device link library: every device call
// of the GUI thread waits for the meter off that thread (the window keeps
// painting), the window is built with the command line's connection fields,
// and --connect opens the link before any page talks to the meter.
class Program {
public:
    // `library` is not owned and outlives the program. Needs the application object.
    Program(DeviceLink *library, const StartOptions &options);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Shows the window and, with --connect, presses "Соединение" once the
    // event loop runs.
    void start();

    MainWindow &window() { return *window_; }
    GuiWaitLink &link() { return link_; }
    // Stores every archive record the window reads.
    history::Writer &history() { return *history_; }

private:
    GuiWaitLink link_;
    LineGate pages_link_{link_};  // device_link(): the pages' way to the line
    StartOptions options_;
    std::shared_ptr<history::Writer> history_;  // outlives the window: its last writes finish
    std::unique_ptr<MainWindow> window_;
};
