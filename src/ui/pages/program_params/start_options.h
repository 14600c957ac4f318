// What the program is told on its command line: the connection fields of
// "Параметры программы" it fills (the others keep their initial texts; the
// program keeps nothing between runs) and whether to connect at once.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class Tab11;

struct StartOptions {
    std::optional<QString> port, address, baud;
    bool connect = false;  // press "Соединение" once the window shows
    // Where the archive history is kept: a SQLite file or a postgresql:// URL;
    // unset: the default file in the user's data folder.
    std::optional<QString> history;
};

// Parses the program's arguments (argv[0] first). Handles --help and
// --version itself by printing and ending the process, as a command-line
// program does; a wrong option prints the error and ends with code 1.
StartOptions parse_start_options(const QStringList &arguments);

// The command line's fields over the page's initial texts.
void apply_start_options(Tab11 &page, const StartOptions &options);
