// What ketran-cli prints: data on stdout, one whole line per write, flushed
// at once (a reader of a pipe never sees half a line, whenever the program
// ends); errors on stderr, one line each.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace cli {

inline void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

inline void err(const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace cli
