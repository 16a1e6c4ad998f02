#include <gtest/gtest.h>

#ifdef OV_TEST_MAIN_GUI
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef OV_TEST_MAIN_GUI
    // Widget tests run headless, also when ctest lists them (it does not pass the test environment),
    // on one screen of 1024x768, a size the program is used on (as on the X server of the X tests).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" OV_OFFSCREEN_SCREEN);
#endif
    App app(argc, argv);
    return RUN_ALL_TESTS();
}
