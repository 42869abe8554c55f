// The app's tests run on the main thread of a real Qt application, so queued calls, timers and futures
// behave as they do in the program. Windows, when a test makes any, go to the offscreen platform.

#include <gtest/gtest.h>

#ifdef KELVARA_APP_TESTS_WITH_WIDGETS
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"

#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TestApplication app(argc, argv);
#ifdef KELVARA_APP_TESTS_WITH_WIDGETS
    // The windows under test wear the program's look, as the program sets it before its first window.
    kelvara::ChalkStyle::apply();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
