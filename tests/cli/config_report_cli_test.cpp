// ketran-cli config report as a user runs it (a child process started from
// "/") against ketran-sim: the PDF read back with pdftotext, the exit codes,
// and nothing on the line when the command is refused.
#include "pdf_text.h"
#include "sim_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

struct CliRun {
    // A real exit status is never negative, so -1 (not filled in) and the -2 that run_cli stores
    // after a crash cannot match an expected code.
    int code = -1;
    QString out, err;
};

CliRun run_cli(const QStringList &args)
{
    QProcess p;
    // From "/" a relative file name would not land in the test's folder, so callers pass absolute
    // paths built from their QTemporaryDir.
    p.setWorkingDirectory(QStringLiteral("/"));
    p.start(QString::fromStdString(build_program("ketran-cli")), args);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns CliRun. After a failed start or a run over 60 s the test is marked
    // failed, and the result is still filled in.
    EXPECT_TRUE(p.waitForFinished(60000)) << args.join(' ').toStdString();
    CliRun r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The short timeout and two attempts keep the case with an unanswered address quick. The simulator
// answers at the default address 1; the refusal test passes 9 to get silence.
QStringList link_args(const SimProcess &sim, const QString &address = QStringLiteral("1"))
{
    return {QStringLiteral("--port"),     QString::fromStdString(sim.link()),
            QStringLiteral("--address"),  address,
            QStringLiteral("--timeout"),  QStringLiteral("0.3"),
            QStringLiteral("--attempts"), QStringLiteral("2")};
}

TEST(ConfigReport, WritesTheMetersSettingsAsAPdfWithNothingElseOnStderr)
{
    if (!have_poppler())
        GTEST_SKIP() << "poppler-utils not installed";
    // Both values must come out formatted: 12.5 is looked for as "12.500", and the stored code 13
    // as the text "1 час", not as a number.
    SimProcess sim({"--freeze", "--name", "КЕТРАН Насосная", "--set-float", "449913=12.5", "--set", "416388=13"});
    QTemporaryDir dir;
    // The Cyrillic name also checks that a path outside ASCII survives the argument list, the file
    // system and the printed message.
    const QString pdf = dir.filePath(QStringLiteral("протокол.pdf"));
    const CliRun r = run_cli(link_args(sim) + QStringList{QStringLiteral("config"), QStringLiteral("report"), pdf});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // The number of settings is left open, while the anchors reject other text around the message.
    // The path is escaped because its dot would otherwise match any character.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Протокол настройки: \\d+ настроек в ") +
                                   QRegularExpression::escape(pdf) + QStringLiteral("\n$"))
                    .match(r.out)
                    .hasMatch())
        << r.out.toStdString();
    const QString text = pdf_text(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Протокол настройки расходомера КЕТРАН")));
    EXPECT_TRUE(text.contains(QStringLiteral("КЕТРАН Насосная")));
    // pdftotext decides how many blanks separate label and value, hence \s+.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Доза 1, м3\\s+12\\.500")).match(text).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Период архивации\\s+1 час")).match(text).hasMatch());
    EXPECT_TRUE(text.contains(QStringLiteral("Настройку выполнил")));
}

// --format json: one JSON object, the number of settings and the file; no prose.
TEST(ConfigReport, JsonSaysWhatWasSavedWhere)
{
    SimProcess sim({"--freeze"});
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
    const CliRun r = run_cli(QStringList{QStringLiteral("--format"), QStringLiteral("json")} + link_args(sim) +
                             QStringList{QStringLiteral("config"), QStringLiteral("report"), pdf});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_TRUE(r.out.endsWith(QLatin1Char('\n')));
    // Together with the newline at the end, a count of one means the output is a single line;
    // indented JSON would fail here.
    ASSERT_EQ(r.out.count(QLatin1Char('\n')), 1) << r.out.toStdString();
    QJsonParseError e{};
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8(), &e).object();
    ASSERT_EQ(e.error, QJsonParseError::NoError) << r.out.toStdString();
    // toInt() gives 0 for a missing key or a value that is not a number, so this also checks the
    // type. The bound is a floor, so adding settings does not break the test.
    EXPECT_GT(o.value(QStringLiteral("saved")).toInt(), 200);
    EXPECT_EQ(o.value(QStringLiteral("file")).toString(), pdf);
    EXPECT_EQ(o.size(), 2);
    EXPECT_TRUE(QFile::exists(pdf));
}

TEST(ConfigReport, RefusedOrUnansweredCommandsLeaveNoFile)
{
    SimProcess sim({"--freeze"});
    QTemporaryDir dir;
    struct Case {
        QStringList args;
        int code;
        QString err;
        // True where the command must be refused before any request is sent. It is false for
        // address 9, where silence can only be found by asking.
        bool line_untouched;
    };
    const QString missing_dir = dir.filePath(QStringLiteral("нет"));
    const Case cases[] = {
        {link_args(sim) +
             QStringList{QStringLiteral("config"), QStringLiteral("report"), missing_dir + QStringLiteral("/x.pdf")},
         1, QStringLiteral("Нет папки ") + missing_dir, true},
        {link_args(sim) + QStringList{QStringLiteral("config"), QStringLiteral("report"), dir.path()}, 1,
         dir.path() + QStringLiteral(" — это папка"), true},
        {link_args(sim) + QStringList{QStringLiteral("config"), QStringLiteral("report")}, 1,
         QStringLiteral("Не задан файл"), true},
        {link_args(sim, QStringLiteral("9")) +
             QStringList{QStringLiteral("config"), QStringLiteral("report"), dir.filePath(QStringLiteral("y.pdf"))},
         3, QStringLiteral("не ответил"), false},
    };
    for (const Case &c : cases) {
        // Taken anew for each case, since all cases share one simulator and its log.
        const std::size_t before = sim.log_lines().size();
        const CliRun r = run_cli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        if (c.line_untouched)
            EXPECT_EQ(sim.log_lines().size(), before) << c.args.join(' ').toStdString();
    }
    // Checked after the loop; the other two cases name a folder or no file at all, so they have no
    // path to look for.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("y.pdf"))));
    EXPECT_FALSE(QFile::exists(missing_dir + QStringLiteral("/x.pdf")));
}

}  // namespace
