// Test entry point: a QApplication on the offscreen platform, so widgets and
// timers work without a display, then every GoogleTest case. With
// RZ_TEST_OWN_APPLICATION set no QApplication is made: the test that runs
// then builds the program's own application object (see tests/app).
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("RZ_AUDIO_BACKEND", "virtual", 0);
    QStandardPaths::setTestModeEnabled(true);
    std::unique_ptr<QApplication> app;
    if (std::getenv("RZ_TEST_OWN_APPLICATION") == nullptr)
        app = std::make_unique<QApplication>(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
