// The studio fixture's tests change the environment for themselves alone:
// the virtual cameras a test names or takes away are back as the fixture
// found them, set or not, once the test ends.
#include "tests/app/StudioFixture.h"

#include <string>

namespace {

// One run of the fixture by hand: set up, the test's change, torn down.
class FixtureRun : public StudioFixture
{
public:
    void TestBody() override {}
    // nullptr: the test takes the cameras away.
    void run(const char *camerasInTest)
    {
        SetUp();
        if (camerasInTest == nullptr)
            qunsetenv("RZ_VIRTUAL_CAMERAS");
        else
            qputenv("RZ_VIRTUAL_CAMERAS", camerasInTest);
        TearDown();
    }
};

} // namespace

TEST(StudioFixtureState, TheVirtualCamerasAreBackAsTheFixtureFoundThem)
{
    const rig::SavedEnv outside("RZ_VIRTUAL_CAMERAS");
    const char *const found[] = {nullptr, "none", "none;Studio Cam:64x48"};
    const char *const inTest[] = {nullptr, "none"};
    for (const char *before : found) {
        for (const char *during : inTest) {
            SCOPED_TRACE(std::string("found ") + (before ? before : "(not set)") + ", the test's " +
                         (during ? during : "(not set)"));
            if (before == nullptr)
                qunsetenv("RZ_VIRTUAL_CAMERAS");
            else
                qputenv("RZ_VIRTUAL_CAMERAS", before);
            {
                FixtureRun fixture;
                fixture.run(during);
            }
            EXPECT_EQ(qEnvironmentVariableIsSet("RZ_VIRTUAL_CAMERAS"), before != nullptr);
            if (before != nullptr) {
                EXPECT_EQ(qgetenv("RZ_VIRTUAL_CAMERAS"), QByteArray(before));
            }
        }
    }
}
