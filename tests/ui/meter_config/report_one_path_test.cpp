// One meter's commissioning report made twice, by the window's "Протокол PDF…"
// (the program as main.cpp starts it, on the real c_files/main.so) and by
// `ketran-cli config report` run as a user runs it: the same PDF text, but
// for the two times it names (when read, when made).
#include "cli_run.h"
#include "meter_config/config_window.h"
#include "pdf_text.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace report_one_path_test {

namespace {

// The report's text with the date-times it carries (dd.MM.yyyy HH:mm:ss) put aside.
QString without_times(const QString &text)
{
    QString t = text;
    t.replace(QRegularExpression(QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d")),
              QStringLiteral("<time>"));
    return t;
}

}  // namespace

TEST(ReportOnePath, WindowAndCliMakeTheSameReportOfOneMeter)
{
    if (!have_poppler())
        GTEST_SKIP() << "poppler-utils not installed";
    SimProcess sim({"--freeze", "--name", "КЕТРАН Насосная", "--set-float", "449913=12.5", "--set", "416388=13"});
    QTemporaryDir dir;
    // The tool first: the window holds the port while its channel is open.
    const QString cli_pdf = dir.filePath(QStringLiteral("cli.pdf"));
    const CliRun cli = run_cli({QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--baud"),
                                QStringLiteral("19200"), QStringLiteral("config"), QStringLiteral("report"), cli_pdf});
    ASSERT_EQ(cli.code, 0) << cli.err.toStdString();

    StartedProgram program(sim, {QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--connect")});
    ASSERT_TRUE(program.wait_connected());
    ConfigWindow *config = program.window().config_window;
    const QString window_pdf = dir.filePath(QStringLiteral("window.pdf"));
    config->ask_path = [&](ConfigWindow::Ask) { return window_pdf; };
    find_named<QPushButton>(config, QStringLiteral("config_report"))->click();
    auto *said = find_named<QLabel>(config, QStringLiteral("config_progress_text"));
    ASSERT_TRUE(wait_until([&] { return said->text().startsWith(QStringLiteral("Протокол сохранён")); }, 60000))
        << said->text().toStdString();

    const QString from_cli = pdf_text(cli_pdf), from_window = pdf_text(window_pdf);
    EXPECT_TRUE(from_window.contains(QStringLiteral("КЕТРАН Насосная")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Доза 1, м3\\s+12\\.500")).match(from_window).hasMatch());
    EXPECT_EQ(without_times(from_window), without_times(from_cli));
}

}  // namespace report_one_path_test
