// Test entry point: a QApplication on the offscreen platform, so widgets and
// timers work without a display, then every GoogleTest case. With
// RZ_TEST_OWN_APPLICATION set no QApplication is made: the test that runs
// then builds the program's own application object (see tests/app).
//
// Each test finds the program's settings file empty: it gets a settings
// folder of its own (a test may still name another one), so no test reads
// what an earlier test of the binary, or another run of the suite on this
// machine, stored there. A child started for one test (RZ_TEST_OWN_APPLICATION)
// already has a home of its own and keeps it, and writes its output line by
// line, so that a child its parent has to end leaves its last words.
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class SettingsFolderPerTest : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        m_folder = std::make_unique<QTemporaryDir>();
        if (m_folder->isValid())
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder->path());
    }
    void OnTestEnd(const ::testing::TestInfo &) override { m_folder.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("RZ_AUDIO_BACKEND", "virtual", 0);
    QStandardPaths::setTestModeEnabled(true);
    std::unique_ptr<QApplication> app;
    const bool ownApplication = std::getenv("RZ_TEST_OWN_APPLICATION") != nullptr;
    if (ownApplication)
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!ownApplication)
        app = std::make_unique<QApplication>(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!ownApplication)
        ::testing::UnitTest::GetInstance()->listeners().Append(new SettingsFolderPerTest);
    return RUN_ALL_TESTS();
}
