// gtest main for page tests: one QApplication for the whole program, offscreen
// unless the caller chose a platform; the application state reset around every test.
#include "app_state_guard.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char **argv)
{
    // Listing the tests (ctest's discovery after every build) needs no
    // application: under a sanitizer its start-up is most of the listing's time.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The program's data folder (its default archive history) goes to a test
    // folder, never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new AppStateListener);
    return RUN_ALL_TESTS();
}
