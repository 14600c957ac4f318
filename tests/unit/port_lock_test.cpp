// Who holds a port, as /proc/locks tells it.
#include "port_lock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

TEST(PortHolder, TheFlockHolderOfTheFilesDeviceAndInode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("ttyUSB0"));
    {
        // Opening for writing creates the file, which must exist before stat() can give its device
        // and inode.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The lock table writes the device as two hexadecimal numbers padded to two digits and the
    // inode in decimal, so the test builds its key the same way.
    const QString id = QStringLiteral("%1:%2:%3")
                           .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(static_cast<qulonglong>(st.st_ino));
    // Same device, next inode: only the last part of the key tells the two files apart.
    const QString other = QStringLiteral("%1:%2:%3")
                              .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                              .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                              .arg(static_cast<qulonglong>(st.st_ino) + 1);
    const pid_t self = ::getpid();
    // Another file's lock, a POSIX lock and a waiter come first: only the
    // holder of the flock() on this file counts.
    const QString locks = QStringLiteral("1: FLOCK  ADVISORY  WRITE 11 %1 0 EOF\n"
                                         "2: POSIX  ADVISORY  WRITE 12 %2 0 EOF\n"
                                         "3: FLOCK  ADVISORY  WRITE 13 %2 0 EOF\n"
                                         "3: -> FLOCK  ADVISORY  WRITE 14 %2 0 EOF\n")
                              .arg(other, id)
                              .replace(QStringLiteral(" 13 "), QStringLiteral(" %1 ").arg(self));
    // The third entry now carries this process's id in place of 13. A live process is needed
    // because the program name is looked up from the pid.
    const PortHolder holder = port_holder(path, locks);
    EXPECT_EQ(holder.pid, self);
    // The kernel ends this text with a newline, hence the trimming.
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    EXPECT_EQ(holder.program, QString::fromUtf8(comm.readAll()).trimmed());

    // A pid of 0 means no holder, both when just another inode is locked and when the path does
    // not exist.
    EXPECT_EQ(port_holder(path, QStringLiteral("1: FLOCK  ADVISORY  WRITE 11 %1 0 EOF\n").arg(other)).pid, 0);
    EXPECT_EQ(port_holder(dir.filePath(QStringLiteral("none")), locks).pid, 0);
}

}  // namespace
