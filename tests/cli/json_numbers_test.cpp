// ketran-cli's JSON Lines keep the meter's numbers as the meter's text gives
// them: a volume "1599.7600" is the JSON number 1599.7600, never 1599.76, so
// a log in JSON holds the same digits as the window and the CSV.
#include "cli_run.h"
#include "sim_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(JsonNumbers, ReadGivesEveryValueWithTheDigitsOfItsText)
{
    SimProcess sim({"--freeze", "--channels", "2"});
    const QStringList link{QStringLiteral("--port"), QString::fromStdString(sim.link())};
    const CliRun csv = run_cli(link + QStringList{QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("read")});
    const CliRun json = run_cli(link + QStringList{QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("read")});
    ASSERT_EQ(csv.code, 0) << csv.err.toStdString();
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QStringList rows = csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QStringList objects = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3);
    ASSERT_EQ(objects.size(), 2);
    const QStringList keys = rows[0].split(QLatin1Char(';'));
    int trailing_zeros = 0;
    for (int c = 0; c < 2; ++c) {
        const QStringList fields = rows[c + 1].split(QLatin1Char(';'));
        QJsonParseError e{};
        const QJsonObject o = QJsonDocument::fromJson(objects[c].toUtf8(), &e).object();
        ASSERT_EQ(e.error, QJsonParseError::NoError) << objects[c].toStdString();
        for (const char *key : {"flow", "velocity", "volume_plus", "volume_minus", "volume_sum", "sound_speed",
                                "time_difference", "half_sum"}) {
            const QString text = fields[keys.indexOf(QLatin1String(key))];
            SCOPED_TRACE(std::string(key) + " " + text.toStdString());
            EXPECT_TRUE(o.value(QLatin1String(key)).isDouble());
            // The number in the line is the text itself.
            EXPECT_TRUE(objects[c].contains(QStringLiteral("\"%1\":%2,").arg(QLatin1String(key), text)))
                << objects[c].toStdString();
            trailing_zeros += text.contains(QLatin1Char('.')) && text.endsWith(QLatin1Char('0'));
        }
    }
    // The simulator's values give numbers whose text ends in a zero.
    EXPECT_GT(trailing_zeros, 0);
}

}  // namespace
