/*
 * Turns the command line into texts for the connection page. parse_start_options() declares the
 * options, answers a help request itself and leaves the version request and wrong options to
 * QCommandLineParser; each of these ends the process, so the function returns only for a normal
 * start. apply_start_options() then copies port, address and rate to the page, while `connect` and
 * `history` stay in the struct for the caller.
 */
#include "start_options.h"

#include "program_params.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

StartOptions parse_start_options(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Service program for the KETRAN (OLMI-7) flow meter"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("Serial port of the meter (fills \"COM-порт\")."),
                                  QStringLiteral("path"));
    const QCommandLineOption address({QStringLiteral("a"), QStringLiteral("address")},
                                     QStringLiteral("Modbus address of the meter."), QStringLiteral("n"));
    const QCommandLineOption baud({QStringLiteral("b"), QStringLiteral("baud")},
                                  QStringLiteral("Baud rate of the line."), QStringLiteral("n"));
    const QCommandLineOption connect(QStringLiteral("connect"),
                                     QStringLiteral("Press \"Соединение\" once the window shows."));
    const QCommandLineOption history(
        QStringLiteral("history"),
        QStringLiteral("Archive history store: a SQLite file or postgresql://user@host:port/db "
                       "(password from PGPASSWORD or ~/.pgpass). Default: history.sqlite in the user's data folder."),
        QStringLiteral("file|url"));
    parser.addOptions({port, address, baud, connect, history});
    // Before the application object exists the parser names no program on
    // the usage line of --help: the program's own name stands there.
    if (parser.parse(arguments) && parser.isSet(QStringLiteral("help"))) {
        QString text = parser.helpText();
        const QString program = QCoreApplication::applicationName().isEmpty()
                                    ? QStringLiteral("ketran-monitor")
                                    : QCoreApplication::applicationName();
        text.replace(QStringLiteral("<executable_name>"), program);
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        std::exit(EXIT_SUCCESS);
    }
    parser.process(arguments);  // --version and errors end the process here

    StartOptions options;
    // An absent option leaves its optional empty, which is how apply_start_options() knows to skip
    // it. value() takes the last one when an option is repeated: -b 9600 -b 19200 gives 19200.
    if (parser.isSet(port))
        options.port = parser.value(port);
    if (parser.isSet(address))
        options.address = parser.value(address);
    if (parser.isSet(baud))
        options.baud = parser.value(baud);
    options.connect = parser.isSet(connect);
    if (parser.isSet(history))
        options.history = parser.value(history);
    return options;
}

// The texts go in as typed, with no check here: --baud abc puts abc into the rate field.
void apply_start_options(Tab11 &page, const StartOptions &options)
{
    if (options.port)
        page.textvariable_port = *options.port;
    if (options.address)
        page.textvariable_adress = *options.address;
    if (options.baud)
        page.textvariable_rate = *options.baud;
}
