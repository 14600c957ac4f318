/*
 * Names the process that holds a lock on a port by matching the port file's device and inode
 * against the lock table in /proc/locks, then builds the Russian message from it. The one-argument
 * port_holder reads the live table and hands it to the two-argument one, which does the matching
 * on plain text. The two text functions build on that result, and a failure anywhere ends as pid 0
 * or an empty string.
 */
#include "port_lock.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QString read_text(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll());
}

}  // namespace

PortHolder port_holder(const QString &path, const QString &locks)
{
    PortHolder holder;
    struct stat st{};
    // stat follows a symbolic link, so the inode is the target's. If it fails, pid stays 0.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return holder;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1a:5 0 EOF": the device of the file
    // system holding the inode as major:minor in hex, then the inode. A
    // waiter's line has "->" after the number and holds nothing.
    const QString device = QStringLiteral("%1:%2:%3")
                               .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(static_cast<qulonglong>(st.st_ino));
    for (const QString &line : locks.split(QLatin1Char('\n'))) {
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        // In the sample line f[1] is FLOCK, f[4] is 4242 and f[5] is 00:1a:5. A waiter has "->" in
        // f[1], so the same test drops it.
        if (f.size() < 6 || f[1] != QLatin1String("FLOCK") || f[5].compare(device, Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const long long pid = f[4].toLongLong(&ok);
        // Such a pid names no process to look up, so later lines are still tried.
        if (!ok || pid <= 0)
            continue;
        holder.pid = pid;
        // If the process has ended by now, the name stays empty but the pid is still reported.
        holder.program = read_text(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
        break;
    }
    return holder;
}

PortHolder port_holder(const QString &path)
{
    return port_holder(path, read_text(QStringLiteral("/proc/locks")));
}

QString port_holder_text(const QString &path)
{
    const PortHolder holder = port_holder(path);
    if (holder.pid <= 0)
        return {};
    QString text = QStringLiteral("(PID %1").arg(holder.pid);
    if (!holder.program.isEmpty())
        text += QStringLiteral(", ") + holder.program;
    return text + QLatin1Char(')');
}

QString port_in_use_text(const QString &path, bool two_lines)
{
    const QString holder = port_holder_text(path);
    const QString text = QStringLiteral("Порт занят другой программой");
    if (two_lines)
        return text + QLatin1Char('\n') + holder;
    return holder.isEmpty() ? text : text + QLatin1Char(' ') + holder;
}
