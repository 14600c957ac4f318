// ketran-cli of this build run to its end as a process, and the text of a
// file it wrote.
#pragma once

#include "run_tool.h"
#include "sim_fixture.h"

#include <QFile>
#include <QString>
#include <QStringList>

// What ketran-cli printed on stdout and on stderr, and its exit code (-2
// after a signal).
struct CliRun {
    int code = -1;
    QString out, err;
};

// `as_user` other than 0: run as that user, in folder /.
inline CliRun run_cli(const QStringList &args, uid_t as_user = 0)
{
    BackgroundProgram p(QStringList{QString::fromStdString(build_program("ketran-cli"))} + args, as_user);
    CliRun r;
    r.code = p.wait();
    r.out = p.out();
    r.err = p.err();
    return r;
}

// The file as UTF-8 text, "(no file)" when it cannot be read.
inline QString file_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(no file)");
}
