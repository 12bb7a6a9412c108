// The parent's watch over a child it started for one test: a child whose
// main loop stops answering is ended then, well before its limit, and the
// test fails with the child's last words; a child that answers but never
// ends, or that waits with no application, is ended at its limit; a child
// given more than the test's own limit holds fails before it starts.
#include "tests/app/OwnProcess.h"
#include "tests/common/EventGuard.h"
#include "tests/common/ScopedState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <ostream>
#include <string>
#include <vector>

namespace {

char g_arg0[] = "rz_app_tests";
char *g_argv[] = {g_arg0, nullptr};

const char kLastWords[] = "the child's last words before its main thread hangs";

// The child's bodies.
void hangs()
{
    std::printf("%s\n", kLastWords);
    int argc = 1;
    QCoreApplication app(argc, g_argv); // its main loop is alive from its start
    // and never runs again: the main thread waits for what never comes, as
    // in a deadlock.
    std::promise<void> never;
    never.get_future().wait();
}

void runsOn()
{
    int argc = 1;
    QCoreApplication app(argc, g_argv);
    app.exec(); // answers every second and never ends
}

const char kGoneWords[] = "the child's last words after its application went";

void hangsAfterItsApplicationWent()
{
    {
        int argc = 1;
        QCoreApplication app(argc, g_argv);
    }
    std::printf("%s\n", kGoneWords);
    // No main loop to answer for: only the child's limit ends a wait here.
    std::promise<void> never;
    never.get_future().wait();
}

struct ChildCase
{
    const char *name;
    void (*body)();
    int limitMs;
    int silenceMs;
    const char *ended; // how the parent ends the child
    const char *lastWords; // what it prints of the child's output, if anything
};

// The child's start, up to its hang, and an application's brief life are
// what does come within an event guard. A short limit or silence ends only a
// child that never ends. The child whose application went waits past the
// silence a main loop is allowed, to its limit.
const ChildCase kCases[] = {
    {"hangs", &hangs, rig::kEventGuardMs, 1000, "stopped answering", kLastWords},
    {"runs_on", &runsOn, 3000, rig::kEventGuardMs, "did not finish within its limit of 3000 ms", nullptr},
    {"hangs_after_its_application_went", &hangsAfterItsApplicationWent, rig::kEventGuardMs + 10000,
     rig::kEventGuardMs, "did not finish within its limit of 70000 ms", kGoneWords},
};

void PrintTo(const ChildCase &c, std::ostream *out)
{
    *out << c.name;
}

class OwnProcessWatch : public ::testing::TestWithParam<ChildCase>
{
};

} // namespace

TEST_P(OwnProcessWatch, EndsAChildThatStopsAnsweringOrOutrunsItsLimitWithItsLastWords)
{
    const ChildCase &c = GetParam();
    ::testing::TestPartResultArray failures;
    QElapsedTimer took;
    bool inChild = false;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        took.start();
        inChild = runInOwnProcess(QProcessEnvironment(), c.limitMs, QStringList(), c.silenceMs);
    }
    if (inChild) {
        c.body();
        return;
    }
    const qint64 elapsed = took.elapsed();
    std::string said;
    for (int i = 0; i < failures.size(); ++i)
        said += failures.GetTestPartResult(i).message() + std::string("\n");
    ASSERT_EQ(failures.size(), 1) << said;
    EXPECT_NE(said.find(c.ended), std::string::npos) << said;
    EXPECT_NE(said.find("its last words"), std::string::npos) << said;
    if (c.lastWords != nullptr) {
        EXPECT_NE(said.find(c.lastWords), std::string::npos) << said;
    }
    if (std::string(c.ended) == "stopped answering") {
        EXPECT_LT(elapsed, c.limitMs) << "ended only at the child's limit";
    }
}

INSTANTIATE_TEST_SUITE_P(Children, OwnProcessWatch, ::testing::ValuesIn(kCases));

// The check comes before any child is started: CTest would otherwise end
// the whole test without a word.
TEST(OwnProcessLimit, AChildGivenMoreThanTheTestsLimitHoldsFailsAtOnce)
{
    const struct
    {
        int childMs;
        const char *testLimitS;
        bool fits;
    } rows[] = {
        {ownProcessLimitMs(1), "150", true},  // 120 s and the parent's 30 s
        {ownProcessLimitMs(1), "149", false},
        {ownProcessLimitMs(13), "900", true},
        {ownProcessLimitMs(14), "900", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.childMs) + " ms in " + row.testLimitS + " s");
        const rig::ScopedEnv limit("RZ_TEST_TIMEOUT_S", row.testLimitS);
        ::testing::TestPartResultArray failures;
        QElapsedTimer took;
        took.start();
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            // A child that fits would run this very test again: its limit
            // is checked here with one that cannot start.
            runInOwnProcess(QProcessEnvironment(), row.childMs, QStringList({QStringLiteral("/nonexistent")}));
        }
        ASSERT_EQ(failures.size(), 1);
        const std::string said = failures.GetTestPartResult(0).message();
        if (row.fits)
            EXPECT_NE(said.find("did not start"), std::string::npos) << said;
        else
            EXPECT_NE(said.find("do not fit in the test's limit of " + std::string(row.testLimitS) + " s"),
                      std::string::npos)
                << said;
    }
}
