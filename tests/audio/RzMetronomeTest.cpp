/*
 * Renders a metronome's clicks from a clock the test moves by hand and checks where they start,
 * how loud the accent is, how long the click tables are, when the block stays silent, and how its
 * values are saved and read back. The fixture gives the clock to a transport and the transport to
 * the metronome. render() then steps the clock block by block and joins the left channel's output
 * into one signal, which onsets() reduces to start positions and first samples. Tempo, time
 * signature and running state are set on the transport, the click's sound on the metronome.
 */
#include "audio/RzMetronome.h"
#include "EffectFixture.h"
#include "audio/RzClock.h"
#include "audio/RzTransport.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzValueContainer.h"

#include <QDomDocument>
#include <QSettings>

#include <functional>
#include <memory>

namespace {

// A clock that stands wherever the test puts it.
class ManualClock : public RzClock
{
public:
    qint64 samples = 0;
    qint64 positionSamples() const override { return samples; }
    double sampleRate() const override { return 48000.0; }
    // Starting and stopping leave the position alone, so only assignments to samples move it.
    void stopAt(double) override {}
    void start(double) override {}
};

class MetronomeFixture : public EffectFixture
{
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        reopen(48000.0, 512);
        transport = std::make_unique<RzTransport>();
        clock = new ManualClock;
        transport->setClock(clock);
        transport->setTempo(120.0);
        metronome = std::make_unique<RzMetronome>(transport.get());
        set("Active", 1.0);
        set("Volume Hi", 0.5); // accent starts at -1
        transport->start(0.0);
    }
    void TearDown() override
    {
        // The metronome was built with a pointer to the transport, so it is destroyed first.
        metronome.reset();
        transport.reset();
        EffectFixture::TearDown();
    }
    void set(const char *name, double v) { setValue(*metronome, QString::fromLatin1(name), v); }
    // Renders `frames` samples from the position on, block by block; both
    // channels must carry the same click.
    Signal render(qint64 position, size_t frames, bool *signal = nullptr)
    {
        Signal out;
        bool any = false;
        // A buffer size of 0 would add no samples per round, so the loop ends instead of running
        // forever.
        while (out.size() < frames && metronome->bufferSize() > 0) {
            // The clock is set to the block's first sample before each process(), so the blocks
            // join without gap or overlap: from -3000 with blocks of 512 the second one starts at
            // -2488.
            clock->samples = position + qint64(out.size());
            system->nextCycle();
            any = metronome->process() || any;
            // The last block is cut to what is still wanted: 300000 frames in blocks of 512 take
            // 586 blocks, of which the last gives 480 samples.
            const size_t n = std::min(size_t(metronome->bufferSize()), frames - out.size());
            const float *left = metronome->channel(0), *right = metronome->channel(1);
            EXPECT_TRUE(std::equal(left, left + n, right));
            out.insert(out.end(), left, left + n);
        }
        if (signal != nullptr)
            *signal = any;
        return out;
    }

    std::unique_ptr<RzTransport> transport;
    ManualClock *clock = nullptr; // owned by the transport
    std::unique_ptr<RzMetronome> metronome;
};

// Start index and first sample of every click.
std::vector<std::pair<size_t, float>> onsets(const Signal &s)
{
    std::vector<std::pair<size_t, float>> found;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != 0.0f && (i == 0 || s[i - 1] == 0.0f))
            found.emplace_back(i, s[i]);
    }
    return found;
}

} // namespace

TEST_F(MetronomeFixture, TableLengthsFollowRateAndLength)
{
    EXPECT_EQ(metronome->className(), "RzMetronome");
    // The length value is a share of half a second: 0.05 of 24000 samples is 1200 and 1.0 is all
    // 24000.
    EXPECT_EQ(metronome->loLength(), 1200);
    EXPECT_EQ(metronome->hiLength(), 1200);
    set("Length Lo", 0.0);
    // A length of 0 still gives a table of 80 samples. That minimum is a number of samples, not a
    // time, as it is the same at 44100 Hz below.
    EXPECT_EQ(metronome->loLength(), 80);
    set("Length Hi", 1.0);
    EXPECT_EQ(metronome->hiLength(), 24000);
    set("Length Hi", 0.05);
    reopen(44100.0, 512); // a new rate rebuilds the tables
    EXPECT_EQ(metronome->loLength(), 80);
    // 0.05 of 22050 is 1102.5, and the fraction is dropped.
    EXPECT_EQ(metronome->hiLength(), 1102);
    // 440 Hz at 48000 Hz: half a period is 54.5 samples, starting low.
    reopen(48000.0, 512);
    const std::vector<float> &lo = metronome->clicks().loTable();
    EXPECT_LT(lo[54], 0.0f);
    EXPECT_GT(lo[55], 0.0f);
}

// The beat is one note of the signature's denominator and the bar the
// signature's length: 120 bpm gives quarters of 24000 samples in 4/4 and
// eighths of 12000 in 6/8; the accent falls on every bar's first beat.
TEST_F(MetronomeFixture, OnsetsOnEveryBeatWithTheAccentOnEachBar)
{
    const struct
    {
        double numerator, denominator;
        size_t beat, bar;
    } rows[] = {{4, 4, 24000, 96000}, {6, 8, 12000, 72000}, {3, 4, 24000, 72000}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.numerator << "/" << row.denominator);
        transport->setTimeSignature(row.numerator, row.denominator);
        ASSERT_EQ(transport->numerator(), row.numerator);
        ASSERT_EQ(transport->denominator(), row.denominator);
        // The extra half beat takes in the accent that opens the fourth bar. In 4/4 that makes
        // 300000 frames with 13 clicks, the accents at 0, 96000, 192000 and 288000.
        const size_t frames = 3 * row.bar + row.beat / 2;
        const Signal out = render(0, frames);
        std::vector<std::pair<size_t, float>> expected;
        for (size_t at = 0; at < frames; at += row.beat)
            expected.emplace_back(at, at % row.bar == 0 ? -1.0f : -0.5f);
        EXPECT_EQ(onsets(out), expected);
    }
}

TEST_F(MetronomeFixture, BlockSizeDoesNotChangeTheSamples)
{
    transport->setTempo(130.0); // beats of 11076.9 samples
    transport->setTimeSignature(7, 8);
    const size_t frames = 4 * 48000;
    std::vector<Signal> outs;
    // From -3000, position 0 falls on a block boundary with 1000 samples but inside a block with
    // 64 and 512. Because beats have a fractional length, any rounding that depended on the block
    // would shift a click and break the exact comparison.
    for (int64_t block : {64, 512, 1000}) {
        reopen(48000.0, block);
        outs.push_back(render(-3000, frames));
    }
    EXPECT_EQ(outs[0].size(), frames);
    EXPECT_GT(onsets(outs[0]).size(), 15u);
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(outs[0], outs[2]);
}

TEST_F(MetronomeFixture, PositionBeforeZeroIsSilentUpToZero)
{
    bool signal = false;
    const Signal out = render(-100, 512, &signal);
    EXPECT_TRUE(signal);
    // Position 0 is sample 100 of this block, and the first beat there carries the accent.
    EXPECT_EQ(onsets(out), (std::vector<std::pair<size_t, float>>{{100, -1.0f}}));
    EXPECT_FALSE(render(-1000, 512, &signal).empty());
    EXPECT_FALSE(signal) << "a block that ends before 0";
}

TEST_F(MetronomeFixture, SilentWithoutSignalWhenNothingShouldSound)
{
    const struct
    {
        const char *what;
        std::function<void()> apply;
        bool cleared; // an externally driven position leaves the block alone
    } rows[] = {
        {"Active 0", [this] { set("Active", 0.0); }, true},
        {"stopped", [this] { transport->stop(); }, true},
        {"external position", [this] { transport->startExternal(0.0); }, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        bool signal = false;
        // Each row first has to produce a click, so that the silence afterwards is the effect of
        // the change.
        EXPECT_EQ(onsets(render(0, 512, &signal)).size(), 1u);
        EXPECT_TRUE(signal);
        row.apply();
        const Signal out = render(0, 512, &signal);
        EXPECT_FALSE(signal);
        // With the external position the channels still hold the click from the render before, so
        // an onset is found although no signal is reported.
        EXPECT_EQ(onsets(out).empty(), row.cleared);
        set("Active", 1.0);
        // Puts back the running state for the next row, since all rows share one transport and
        // metronome.
        transport->stop();
        transport->start(0.0);
    }
}

TEST_F(MetronomeFixture, SettingsSaveLoadAndDefaults)
{
    set("Freq Lo", 0.3);
    set("Length Hi", 0.2);
    metronome->saveSettings();
    {
        QSettings s("Orbelline", "Duolane Rozivozod");
        EXPECT_EQ(s.value("metronome/active").toString(), "On");
        EXPECT_EQ(s.value("metronome/freqLo").toString(), "0.3");
        EXPECT_EQ(s.value("metronome/volumeHi").toString(), "0.5");
        s.setValue("metronome/lengthLo", "nan"); // dropped when read
    }
    // A second metronome does not share the first one's values, so the numbers below have to come
    // from the settings. "Length Lo" shows its default of 0.05 because the stored "nan" is not
    // accepted.
    RzMetronome other(transport.get());
    other.loadSettings();
    EXPECT_EQ(other.getValue("Active")->value(), 1.0);
    EXPECT_EQ(other.getValue("Freq Lo")->value(), 0.3);
    EXPECT_EQ(other.getValue("Length Lo")->value(), 0.05);
    EXPECT_EQ(other.getValue("Volume Hi")->value(), 0.5);
    EXPECT_EQ(other.hiLength(), 4800);

    metronome->restoreDefaults();
    EXPECT_EQ(metronome->getValue("Freq Lo")->value(), 0.11);
    EXPECT_EQ(metronome->getValue("Volume Hi")->value(), 0.25);
    EXPECT_EQ(metronome->getValue("Active")->value(), 1.0) << "Active is not a click setting";
    EXPECT_EQ(metronome->hiLength(), 1200);
}

// The saved form is well-formed XML: it reads back after a trip through text,
// and an element that names the values as they are spelled is read too.
TEST_F(MetronomeFixture, SavedStateIsWellFormedAndReadsBack)
{
    set("Volume Lo", 0.75);
    set("Freq Hi", 0.4);
    set("Length Lo", 0.1);
    // Goes through text on purpose: a document kept in memory could hold names that a parser would
    // refuse.
    const QString text = metronome->createDocument(QStringLiteral("RzDocument")).toString();
    QDomDocument parsed;
    ASSERT_TRUE(parsed.setContent(text)) << text.toStdString();
    const QDomElement properties = RzNode::rootNodeElement(parsed).firstChildElement("properties");
    // A blank cannot be part of an XML attribute name, so it is written as an underscore, and
    // reading has to match that form to the value again.
    EXPECT_EQ(properties.attribute("Volume_Lo"), "0.75");
    EXPECT_FALSE(properties.hasAttribute("Volume Lo"));

    RzMetronome other(transport.get());
    ASSERT_TRUE(other.readXml(RzNode::rootNodeElement(parsed), nullptr));
    EXPECT_EQ(other.getValue("Volume Lo")->value(), 0.75);
    EXPECT_EQ(other.getValue("Freq Hi")->value(), 0.4);
    EXPECT_EQ(other.getValue("Length Lo")->value(), 0.1);
    EXPECT_EQ(other.loLength(), 2400);

    // The names as values spell them, in an element built in memory.
    QDomDocument doc;
    QDomElement node = doc.createElement("RzNode");
    QDomElement props = doc.createElement("properties");
    props.setAttribute("className", "RzMetronome");
    // Set directly on the element, the name keeps its blank, and readXml() has to accept this
    // spelling as well.
    props.setAttribute("Volume Hi", "0.125");
    props.setAttribute("Length Hi", "0.2");
    node.appendChild(props);
    ASSERT_TRUE(other.readXml(node, nullptr));
    EXPECT_EQ(other.getValue("Volume Hi")->value(), 0.125);
    EXPECT_EQ(other.hiLength(), 4800);
    EXPECT_EQ(other.getValue("Volume Lo")->value(), 0.75) << "a value not named keeps its number";
}

TEST(RzValueContainerNames, AttributeNamesAreWellFormed)
{
    // Each character that XML does not allow becomes one underscore, so the four in the x<y case
    // give four. A leading digit is kept with an underscore in front, an empty name becomes a
    // single underscore, and letters outside ASCII stay as they are.
    const struct
    {
        const char *value, *attribute;
    } cases[] = {{"Volume Lo", "Volume_Lo"}, {"Gain", "Gain"}, {"Freq1", "Freq1"},   {"a-b.c", "a-b.c"},
                 {"1st", "_1st"},            {"", "_"},       {"x<y>&\"", "x_y___"}, {"Ton Hí", "Ton_Hí"}};
    for (const auto &c : cases)
        EXPECT_EQ(RzValueContainer::attributeName(QString::fromUtf8(c.value)), QString::fromUtf8(c.attribute))
            << c.value;
}
