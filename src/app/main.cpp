// Start-up: load the device link library, then open the main window.
#include "config.h"
#include "device_link.h"
#include "main_window.h"
#include "shared/gui_wait.h"
#include "registers.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    // The library is loaded before any window exists; without it the program
    // cannot talk to a meter at all.
    LinkLoadResult loaded = load_device_link(config::so_file);
    if (!loaded.link) {
        std::fprintf(stderr, "ketran-monitor: %s\n", loaded.error.c_str());
        return 2;
    }
    // Device calls of button sequences wait for the meter off the GUI thread,
    // so the window keeps painting meanwhile.
    GuiWaitLink link(loaded.link.get());
    set_device_link(&link);
    return_code = -1;

    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    const int status = app.exec();
    // Readers still finishing a pass end with the process: the library stays
    // loaded and nothing is torn down under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
