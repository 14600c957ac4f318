// c_files/report.so as ketran-cli uses it: loaded at run time by a process
// with no application object and no GUI library of its own.
#include "pdf_text.h"
#include "report_module.h"
#include "sample_snapshot.h"
#include "sim_fixture.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

// The library handle is a function static, so both tests share one load of the module. resolve()
// loads the library on first use and gives null if the file or the symbol is not found, which is
// why callers assert the pointer before calling it.
ketran_write_report_fn entry()
{
    static QLibrary lib(QString::fromStdString(build_program("c_files/report.so")));
    return reinterpret_cast<ketran_write_report_fn>(lib.resolve(KETRAN_REPORT_ENTRY));
}

TEST(ReportModule, WritesTheReportWithoutAnApplicationOfItsCaller)
{
    // Checked before the first write, so that the null instance seen after each write shows the
    // module left no application object behind.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    const ketran_write_report_fn write = entry();
    ASSERT_NE(write, nullptr);
    QTemporaryDir dir;
    const meter_config::Snapshot s = sample_snapshot();
    // Twice: the module's own application object comes and goes each time.
    for (const char *name : {"first.pdf", "second.pdf"}) {
        const QByteArray path = dir.filePath(QString::fromLatin1(name)).toUtf8();
        // Still reads "unset" in the failure message if the call fails without filling the buffer.
        char error[256] = "unset";
        ASSERT_EQ(write(KETRAN_VERSION, sizeof(meter_config::Snapshot), sizeof(meter_config::Entry), &s,
                        path.constData(), error, sizeof error),
                  0)
            << error;
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        // Without poppler only the return code and the application object are checked.
        if (have_poppler()) {
            const QString text = pdf_text(QString::fromUtf8(path));
            EXPECT_TRUE(text.contains(QStringLiteral("КЕТРАН <Котельная №2>"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("Вкладка «Параметры»")));
        }
    }
}

TEST(ReportModule, ModuleOfAnotherBuildIsRefusedWithItsVersion)
{
    const ketran_write_report_fn write = entry();
    ASSERT_NE(write, nullptr);
    QTemporaryDir dir;
    const meter_config::Snapshot s = sample_snapshot();
    const QByteArray path = dir.filePath(QStringLiteral("x.pdf")).toUtf8();
    // Each case departs from the matching call in one argument alone: the version, a snapshot 8
    // bytes larger, or an entry 8 bytes smaller.
    struct Case {
        const char *version;
        unsigned snapshot_size, entry_size;
    } cases[] = {{"0.0.1", sizeof(meter_config::Snapshot), sizeof(meter_config::Entry)},
                 {KETRAN_VERSION, sizeof(meter_config::Snapshot) + 8, sizeof(meter_config::Entry)},
                 {KETRAN_VERSION, sizeof(meter_config::Snapshot), sizeof(meter_config::Entry) - 8}};
    for (const Case &c : cases) {
        char error[256] = "";
        EXPECT_EQ(write(c.version, c.snapshot_size, c.entry_size, &s, path.constData(), error, sizeof error), -1);
        EXPECT_TRUE(QString::fromUtf8(error).contains(QStringLiteral("другой версии"))) << error;
        // The path is common to the cases, so a refused call must leave no file there.
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(path)));
    }
    // A short error buffer gets whole characters and its zero.
    char tiny[8];
    // Filled with non-zero bytes, so the terminator strlen finds must have been written by the
    // call.
    std::memset(tiny, 'x', sizeof tiny);
    EXPECT_EQ(write("0", 0, 0, &s, path.constData(), tiny, sizeof tiny), -1);
    EXPECT_TRUE(QString::fromUtf8(tiny).size() <= 3);
    // Of 8 bytes one is for the zero; a fourth letter would need bytes 7 and 8, so the text stops
    // at 6.
    EXPECT_EQ(std::strlen(tiny), 6u);  // three two-byte letters
}

}  // namespace
