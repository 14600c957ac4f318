// gtest main for page tests: one QApplication for the whole program, offscreen
// on a 1920x1080 screen unless the caller chose a platform; the application
// state reset around every test.
#include "app_state_guard.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // The offscreen platform's own screen (800x600) is smaller than the
    // window: plain offscreen gets a large screen, one the window fits on.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() || platform == "offscreen"
                                   ? QByteArray("offscreen:configfile=" KETRAN_TEST_SCREEN)
                                   : platform);
    QApplication app(argc, argv);
    // The program's data folder (its default archive history) goes to a test
    // folder, never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new AppStateListener);
    return RUN_ALL_TESTS();
}
