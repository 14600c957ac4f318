// Start-up: load the device link library, then open the main window.
#include "config.h"
#include "device_link.h"
#include "main_window.h"
#include "pages/program_params/program_params.h"
#include "pages/program_params/start_options.h"
#include "shared/gui_wait.h"
#include "registers.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    // The command line first: --help and --version need no library and no display.
    QCoreApplication::setOrganizationName(QStringLiteral("ketran-monitor"));
    QCoreApplication::setApplicationName(QStringLiteral("ketran-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KETRAN_VERSION));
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
    // Device calls of button sequences wait for the meter off the GUI thread,
    // so the window keeps painting meanwhile.
    GuiWaitLink link(loaded.link.get());
    set_device_link(&link);
    return_code = -1;

    QApplication app(argc, argv);
    MainWindow window;
    Tab11 &connection = *window.parametres_prog_tab;
    apply_start_options(connection, options);
    window.show();
    if (options.connect)
        QTimer::singleShot(0, &window, [&window] { window.open_close_channel->click(); });
    const int status = app.exec();
    // Readers still finishing a pass end with the process: the library stays
    // loaded and nothing is torn down under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
