// Start-up: load the device link library, then open the main window.
#include "device_link.h"
#include "startup.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    // The command line first: --help and --version need no library and no display.
    set_program_identity();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const StartOptions options = parse_start_options(arguments);

    // The library is loaded before any window exists; without it the program
    // cannot talk to a meter at all.
    LinkLoadResult loaded = load_device_link_from(device_link_paths(program_dir()));
    if (!loaded.link) {
        std::fprintf(stderr, "ketran-monitor: %s\n", loaded.error.c_str());
        return 2;
    }

    QApplication app(argc, argv);
    install_russian_translation();
    Program program(loaded.link.get(), options);
    program.start();
    const int status = app.exec();
    // Readers still finishing a pass end with the process: the library stays
    // loaded and nothing is torn down under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
