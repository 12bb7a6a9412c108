#include "app/BivaneArtView.h"
#include "audio/RzAudioSys.h"
#include "foundation/RzNode.h"
#include "foundation/RzUtilities.h"
#include "platform/pal/VirtualHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<RzMessageBoxRequest> g_boxes;

int recordBox(const RzMessageBoxRequest &request)
{
    g_boxes.push_back(request);
    return QMessageBox::Ok;
}

// An audio system on a manual virtual host, with boxes recorded.
class BivaneArtViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_boxes.clear();
        m_previousBox = setMessageBoxFunction(recordBox);
        pal::installHost(std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(),
                                                            pal::VirtualHost::Clock::Manual));
        audio = new RzAudioSys(nullptr, false);
    }
    void TearDown() override
    {
        audio->release();
        pal::installHost(nullptr);
        setMessageBoxFunction(m_previousBox);
        RzNode::setClassNameTags(false);
    }

    RzAudioSys *audio = nullptr;
    RzObject parent;

private:
    RzMessageBoxFunction m_previousBox = nullptr;
};

} // namespace

TEST_F(BivaneArtViewTest, LivesAsTheMainWindowAndUndoesEverythingOnDestruction)
{
    const int64_t suspends = audio->suspendCount();
    RzGenericPlugView *window = BivaneArtView::create(&parent);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Duolane Rozivozod"));
    EXPECT_EQ(window->minimumSize(), QSize(992, 586));
    EXPECT_EQ(window->maximumSize(), QSize(992, 586));
    EXPECT_EQ(RzGenericPlugView::mainWindow().data(), window);
    EXPECT_EQ(parent.refCount(), 2);
    EXPECT_EQ(window->RzApplication::parent(), &parent);
    EXPECT_EQ(window->RzApplication::className(), QByteArray("RzGenericPlugView"));
    EXPECT_EQ(RzNode::defaultTagName(), QStringLiteral("RzGenericPlugNode"));
    EXPECT_TRUE(RzNode::classNameTags());
    EXPECT_EQ(audio->listeners().size(), 1);

    delete window;
    EXPECT_TRUE(RzGenericPlugView::mainWindow().isNull());
    EXPECT_EQ(parent.refCount(), 1);
    EXPECT_TRUE(audio->listeners().isEmpty());
    EXPECT_EQ(audio->suspendCount(), suspends);
}

// Rate changes between two ticks give one notice with the rate the audio
// system reports; a connected studio suppresses it.
TEST_F(BivaneArtViewTest, SampleRateNoticeAtTheNextTick)
{
    struct Case
    {
        const char *name;
        bool connected;
        int changes;
        size_t boxes;
    };
    const Case cases[] = {
        {"no change", false, 0, 0},
        {"two changes, one box", false, 2, 1},
        {"studio connected", true, 1, 0},
    };
    struct View : BivaneArtView
    {
        using BivaneArtView::BivaneArtView;
        bool connected = false;
        bool studioConnected() const override { return connected; }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_boxes.clear();
        View view(&parent);
        view.connected = c.connected;
        for (int i = 0; i < c.changes; ++i)
            audio->notifyListeners();
        view.tick();
        view.tick();
        ASSERT_EQ(g_boxes.size(), c.boxes);
        if (c.boxes == 0)
            continue;
        EXPECT_EQ(g_boxes[0].icon, QMessageBox::Information);
        EXPECT_EQ(g_boxes[0].parent, &view);
        EXPECT_EQ(g_boxes[0].title, QStringLiteral("Info"));
        EXPECT_EQ(g_boxes[0].text, QStringLiteral("The sample rate has changed to 44100 Hz"));
        EXPECT_EQ(g_boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(g_boxes[0].defaultButton, QMessageBox::NoButton);
    }
}
