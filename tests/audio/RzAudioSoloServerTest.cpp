#include "audio/RzAudioSoloServer.h"
#include "audio/IAudioSoloClient.h"

#include <gtest/gtest.h>

namespace {

// Behaves like a strip: the shown state is what the server applied last,
// and every answer is echoed back as a request (which the server ignores).
class EchoClient : public IAudioSoloClient
{
public:
    EchoClient() : IAudioSoloClient(nullptr) {}
    void applyMute(bool mute) override
    {
        shownMute = mute;
        ++muteCalls;
        requestMute(mute);
    }
    void showSolo(bool on) override
    {
        shownSolo = on;
        requestSolo(on);
    }
    bool shownMute = false;
    bool shownSolo = false;
    int muteCalls = 0;
};

class SoloServerTest : public ::testing::Test
{
protected:
    RzAudioSoloServer server;
    EchoClient p, q, r;

    // Shown mute and solo of P, Q and R as "ms" pairs: M muted, S soloed, - neither.
    std::string state() const
    {
        std::string s;
        for (const EchoClient *c : {&p, &q, &r}) {
            s += c->shownMute ? 'M' : '-';
            s += c->shownSolo ? 'S' : '-';
            s += ' ';
        }
        return s;
    }
};

TEST_F(SoloServerTest, ClientsJoinTheLivingServerAndLeaveOnDestruction)
{
    EXPECT_EQ(server.clients().size(), 3);
    {
        EchoClient extra;
        EXPECT_EQ(extra.server, &server);
        EXPECT_EQ(server.clients().size(), 4);
    }
    EXPECT_EQ(server.clients().size(), 3);
}

TEST_F(SoloServerTest, ExclusiveSoloWithThreeStrips)
{
    server.setSolo(&p, true);
    EXPECT_TRUE(server.isSoloActive());
    EXPECT_EQ(state(), "-S M- M- ");
    EXPECT_FALSE(p.savedMute || q.savedMute || r.savedMute);

    server.setSolo(&q, true);
    EXPECT_EQ(state(), "-S -S M- ");
    server.setSolo(&p, false);
    EXPECT_EQ(state(), "M- -S M- ");
    server.setSolo(&q, false);
    EXPECT_EQ(state(), "-- -- -- ");
    EXPECT_FALSE(server.isSoloActive());
}

TEST_F(SoloServerTest, SavedMuteComesBackWhenTheSoloEnds)
{
    p.requestMute(true);
    EXPECT_TRUE(p.savedMute);
    EXPECT_EQ(p.muteCalls, 1); // the echo of the answer was ignored
    server.setSolo(&q, true);
    EXPECT_EQ(state(), "M- -S M- ");
    server.setSolo(&q, false);
    EXPECT_EQ(state(), "M- -- -- ");
}

TEST_F(SoloServerTest, MuteRequestsDuringASoloChangeTheSolo)
{
    server.setSolo(&p, true);
    r.requestMute(false); // unmuting R solos it
    EXPECT_EQ(state(), "-S M- -S ");
    p.requestMute(true); // muting P ends its solo
    EXPECT_EQ(state(), "M- M- -S ");
    r.requestMute(true); // the last solo ends: saved states return
    EXPECT_EQ(state(), "-- -- -- ");
    EXPECT_FALSE(server.isSoloActive());
}

TEST_F(SoloServerTest, EndingANeverStartedSoloOnlyClearsIt)
{
    server.setSolo(&p, false);
    EXPECT_EQ(state(), "-- -- -- ");
    EXPECT_EQ(p.muteCalls + q.muteCalls + r.muteCalls, 0);
}

TEST_F(SoloServerTest, ClearSoloAndUnmuteAll)
{
    q.requestMute(true);
    server.setSolo(&p, true);
    server.setSolo(&r, true);
    server.unmuteAll(); // refused while a solo is active
    EXPECT_EQ(state(), "-S M- -S ");
    server.clearSolo();
    EXPECT_EQ(state(), "-- M- -- ");
    server.unmuteAll();
    EXPECT_EQ(state(), "-- -- -- ");
    EXPECT_FALSE(q.savedMute);
}

TEST(SoloClientTest, WithoutServerRequestsDoNothing)
{
    EchoClient lone;
    EXPECT_EQ(lone.server, nullptr);
    lone.requestMute(true);
    lone.requestSolo(true);
    EXPECT_FALSE(lone.muted || lone.solo || lone.shownMute);
}

TEST(SoloClientTest, ClientOutlivingItsServerStaysQuiet)
{
    auto *server = new RzAudioSoloServer;
    EchoClient client;
    delete server;
    client.requestMute(true);
    EXPECT_FALSE(client.shownMute);
}

} // namespace
