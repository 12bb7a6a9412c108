/*
 * Exercises a channel strip from its sources to its output: volume, pan, mute, meters, solo, wide
 * layouts, saved properties and following another strip. Tests set controls by name through the
 * strip's values, then call pass(), which starts a new cycle and pulls the strip. Metering takes
 * two steps: a pass captures the peaks, and decayMeters() carries them into the meter values. For
 * solo, the test constructs the server ahead of the strips that become its clients.
 */
#include "audio/RzAudioChannel.h"
#include "GraphFixture.h"
#include "audio/RzAudioSoloServer.h"
#include "foundation/QGuiValue.h"

#include <QDomDocument>

namespace {

class ChannelFixture : public GraphFixture
{
protected:
    // One pass of a new cycle; answers the strip's signal.
    bool pass(RzAudioChannel &strip)
    {
        system->nextCycle();
        return strip.process();
    }
    void set(RzAudioChannel &strip, const char *name, double value)
    {
        QGuiValue *v = strip.getValue(QString::fromLatin1(name));
        // A failed ASSERT leaves only set(), not the test that called it, so the test carries on
        // with the control unchanged and the failure recorded.
        ASSERT_NE(v, nullptr) << name;
        v->setValue(value);
    }
};

TEST_F(ChannelFixture, VolumeAndPanLawTable)
{
    struct Row
    {
        double volume, pan;
        float left, right; // output for an input of 0.5 left and 1.0 right
    };
    // Volume counts double: 0.5 is unity and 1.0 gives twice the level. Pan 0.5 leaves both sides
    // alone, and moving it lowers only the far side, to a quarter at halfway. Volume 1.0 with pan
    // 0.25 gives 1.0 * 2 * 0.25 = 0.5 on the right.
    const Row rows[] = {
        {0.5, 0.5, 0.5f, 1.0f}, {0.0, 0.5, 0.0f, 0.0f},   {1.0, 0.5, 1.0f, 2.0f},    {0.5, 0.0, 0.5f, 0.0f},
        {0.5, 1.0, 0.0f, 1.0f}, {0.5, 0.25, 0.5f, 0.25f}, {0.5, 0.75, 0.125f, 1.0f}, {1.0, 0.25, 1.0f, 0.5f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "volume " << row.volume << " pan " << row.pan);
        TestSource source(kBusTypeStereo, 0.5f);
        RzAudioChannel strip(0, nullptr);
        strip.connectSource(&source);
        set(strip, "Volume", row.volume);
        set(strip, "Pan", row.pan);
        EXPECT_TRUE(pass(strip));
        EXPECT_FLOAT_EQ(firstSample(&strip, 0), row.left);
        EXPECT_FLOAT_EQ(firstSample(&strip, 1), row.right);
        EXPECT_FLOAT_EQ(strip.channel(1)[63], row.right);
    }
}

TEST_F(ChannelFixture, MuteAnswersNoSignalAndClearsTheMeters)
{
    TestSource source(kBusTypeStereo, 0.25f);
    RzAudioChannel strip(0, nullptr);
    strip.connectSource(&source);
    strip.setMetering(true);
    EXPECT_TRUE(pass(strip));
    strip.decayMeters(0.04f);
    EXPECT_FLOAT_EQ(strip.meterValue(1)->value(), 0.5f);

    set(strip, "Mute", 1.0);
    // Muting clears peaks and meter values at once, before any further pass.
    EXPECT_EQ(strip.peak(0), 0.0f);
    EXPECT_EQ(strip.meterValue(1)->value(), 0.0);
    EXPECT_FALSE(pass(strip));
    EXPECT_EQ(strip.peak(1), 0.0f) << "a muted pass leaves the meters alone";
    set(strip, "Mute", 0.0);
    EXPECT_TRUE(pass(strip));
}

TEST_F(ChannelFixture, StripWithoutSourcesAnswersASilentSignal)
{
    RzAudioChannel strip(2, nullptr);
    // An idle strip still answers true with zero samples, while a muted one answers false.
    EXPECT_TRUE(pass(strip));
    EXPECT_EQ(firstSample(&strip, 0), 0.0f);
}

TEST_F(ChannelFixture, MeterShowsARiseThenFallsByTheDecayPerTick)
{
    TestSource source(kBusTypeStereo, 0.5f);
    RzAudioChannel strip(0, nullptr);
    strip.connectSource(&source);
    strip.decayMeters(0.04f);
    pass(strip);
    strip.decayMeters(0.04f);
    EXPECT_EQ(strip.meterValue(0)->value(), 0.0) << "metering off changes nothing";

    strip.setMetering(true);
    pass(strip);
    EXPECT_FLOAT_EQ(strip.peak(0), 0.5f);
    EXPECT_FLOAT_EQ(strip.peak(1), 1.0f);
    strip.decayMeters(0.04f);
    EXPECT_FLOAT_EQ(strip.meterValue(0)->value(), 0.5f) << "the rise is shown without falling";
    // Twelve ticks of 0.04 bring 0.5 down to 0.02. The next would go below zero and stops at 0
    // instead.
    for (int tick = 1; tick <= 12; ++tick) {
        strip.decayMeters(0.0f); // not above 0: the default 0.04
        EXPECT_NEAR(strip.meterValue(0)->value(), 0.5 - 0.04 * tick, 1e-6) << "tick " << tick;
    }
    strip.decayMeters(0.04f);
    EXPECT_EQ(strip.meterValue(0)->value(), 0.0) << "the thirteenth tick reaches 0";
    strip.decayMeters(0.04f);
    EXPECT_EQ(strip.meterValue(0)->value(), 0.0);
}

TEST_F(ChannelFixture, NameValueRenamesTheStrip)
{
    RzAudioChannel strip(0, nullptr);
    QGuiValue *name = strip.getValue("Name");
    name->setText("Vocals");
    // Setting the value to 1 applies the text as the strip's name and falls back to 0. In the
    // other direction, setName() updates the text and leaves the value at 0.
    name->setValue(1.0);
    EXPECT_EQ(strip.name(), "Vocals");
    EXPECT_EQ(name->value(), 0.0);
    strip.setName("Keys");
    EXPECT_EQ(name->text(), "Keys");
    EXPECT_EQ(name->value(), 0.0);
}

TEST_F(ChannelFixture, WideLayoutsGetPairValuesAndStayInsideTheState)
{
    RzAudioChannel strip(0, nullptr);
    strip.setBusType(kBusType16);
    for (quint64 id = 8; id <= 31; ++id)
        EXPECT_NE(strip.getValueById(id), nullptr) << id;
    EXPECT_NE(strip.getValue("Volume15"), nullptr);
    EXPECT_NE(strip.getValue("Mute7"), nullptr);
    set(strip, "Volume3", 0.25);
    // The number in the name is the pair's first channel counted from 1, so Volume3 rules channels
    // 2 and 3 with a gain of 2 * 0.25 = 0.5. Channel 1 stays at unity.
    EXPECT_DOUBLE_EQ(strip.channelGain(2), 0.5);
    EXPECT_DOUBLE_EQ(strip.channelGain(3), 0.5);
    EXPECT_DOUBLE_EQ(strip.channelGain(1), 1.0);

    // 64 channels: every channel is processed and metered, none beyond the block.
    TestSource source(kBusType64, 0.01f);
    strip.setBusType(kBusType64);
    strip.connectSource(&source);
    strip.setMetering(true);
    set(strip, "Volume", 0.0);
    EXPECT_TRUE(pass(strip));
    EXPECT_EQ(firstSample(&strip, 0), 0.0f);
    // Channel 2 of the source holds 0.03 and is halved by Volume3, whose setting outlived the
    // change to 64 channels. Channel 63 runs at unity and peaks at 64 * 0.01.
    EXPECT_FLOAT_EQ(firstSample(&strip, 2), 0.015f);
    EXPECT_FLOAT_EQ(strip.peak(63), 0.64f);
    EXPECT_EQ(strip.meterValueList().size(), 64);
    EXPECT_EQ(strip.meterValue(64), nullptr);
    // A request for 100 meters is capped at the 64 channels there are.
    EXPECT_EQ(strip.getMeterValues(QString(), 100).size(), 64);
    EXPECT_TRUE(strip.getMeterValues(QString(), 0).isEmpty());
}

QDomElement written(RzAudioChannel &strip)
{
    QDomDocument doc;
    QDomElement properties = doc.createElement("properties");
    // The same element serves as both arguments, so a test finds every written attribute in one
    // place.
    strip.writeProperties(properties, properties);
    return properties;
}

TEST_F(ChannelFixture, SoloThroughTheStripValuesWithThreeStrips)
{
    RzAudioSoloServer server;
    RzAudioChannel p(0, nullptr), q(0, nullptr), r(0, nullptr), out(2, nullptr);
    EXPECT_EQ(server.clients().size(), 3) << "the output strip is no solo client";
    EXPECT_EQ(out.getValue("Solo"), nullptr);

    set(p, "Solo", 1.0);
    auto muted = [](RzAudioChannel &s) { return s.getValue("Mute")->value(); };
    EXPECT_EQ(muted(p), 0.0);
    EXPECT_EQ(muted(q), 1.0);
    EXPECT_EQ(muted(r), 1.0);
    EXPECT_TRUE(pass(p));
    EXPECT_FALSE(pass(q));

    // Muted only by the solo: written as not muted.
    EXPECT_EQ(written(q).attribute("Mute"), "0");
    EXPECT_FALSE(written(q).hasAttribute("Solo"));

    set(q, "Solo", 1.0);
    set(p, "Solo", 0.0);
    // q's solo outlives p's, which leaves p muted as a strip without solo. The mutes are lifted
    // only when the last solo ends.
    EXPECT_EQ(muted(p), 1.0);
    EXPECT_EQ(q.getValue("Solo")->value(), 1.0);
    set(q, "Solo", 0.0);
    // No mute is negative, so a sum of 0 means that all three are off.
    EXPECT_EQ(muted(p) + muted(q) + muted(r), 0.0);
    EXPECT_FALSE(server.isSoloActive());

    // A mute value that is neither 0 nor 1 is answered with exactly 1.
    set(r, "Mute", 0.3);
    EXPECT_EQ(muted(r), 1.0);
    EXPECT_EQ(written(r).attribute("Mute"), "1");
}

TEST_F(ChannelFixture, OutputStripKeepsItsMuteAsAValue)
{
    RzAudioChannel out(2, nullptr);
    set(out, "Mute", 1.0);
    const QDomElement e = written(out);
    EXPECT_EQ(e.attribute("Mute"), "1");
    EXPECT_EQ(e.attribute("Volume"), "0.5");
    EXPECT_FALSE(e.hasAttribute("busType")) << "process attributes are not written for a strip";
}

TEST_F(ChannelFixture, FollowerTakesTheLeadersValues)
{
    RzAudioChannel leader(0, nullptr), follower(0, nullptr);
    set(leader, "Volume", 0.2);
    follower.followChannel(&leader);
    set(leader, "Pan", 0.0);
    EXPECT_EQ(follower.getValue("Pan")->value(), 0.0);
    // The follower keeps the pan it took while following and ignores the leader's later change.
    follower.unfollowChannel(&leader);
    set(leader, "Pan", 1.0);
    EXPECT_EQ(follower.getValue("Pan")->value(), 0.0);
}

} // namespace
