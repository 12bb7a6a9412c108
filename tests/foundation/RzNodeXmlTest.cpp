/*
 * Writes node trees as XML, reads them back and checks the attribute text, tag modes, files,
 * merging and limits involved. A node's own data sits in a properties element, with its child
 * nodes as further elements beside it. Building nodes from XML needs a context node whose
 * createChild() turns a class name into an object; Gain plays that part and notes the names it was
 * asked for. Tag mode, default tag name and warning hook are shared by the whole class, so the
 * fixture resets them after a test.
 */
#include "foundation/RzNode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Element as one line with its attributes sorted, so that comparisons do not
// depend on the order in which the DOM keeps attributes.
QString canonical(const QDomElement &e)
{
    QStringList attrs;
    const QDomNamedNodeMap map = e.attributes();
    for (int i = 0; i < map.count(); ++i) {
        const QDomAttr a = map.item(i).toAttr();
        attrs.append(a.name() + "=\"" + a.value() + "\"");
    }
    attrs.sort();
    QString s = "<" + e.tagName() + (attrs.isEmpty() ? QString() : " " + attrs.join(' ')) + ">";
    // Steps over text nodes, so indentation and other text between elements does not enter the
    // comparison.
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        s += canonical(c);
    return s + "</" + e.tagName() + ">";
}

// Restores the class-wide tag settings after each test.
class RzNodeXml : public ::testing::Test
{
protected:
    void TearDown() override
    {
        RzNode::setClassNameTags(false);
        RzNode::setDefaultTagName(QStringLiteral("RzNode"));
        RzNode::setWarningHook(nullptr);
    }
};

// A node with one attribute of its own, and a context that makes more of them.
class Gain : public RzNode
{
public:
    explicit Gain(const QString &cls = QStringLiteral("Gain")) : RzNode(cls) {}
    // Adds to the standard attributes in the same properties element. Precision 0 writes up to six
    // significant digits, so 0.125 becomes "0.125".
    bool writeProperties(const QDomNode &, QDomElement &props) override
    {
        setAttribute(props, QStringLiteral("gain"), gain, 0);
        return true;
    }
    bool readProperties(const QDomNode &, const QDomElement &props) override
    {
        gain = attributeDouble(props, QStringLiteral("gain"), 0.0);
        return true;
    }
    // Makes a Gain whatever the class name, so the Strip and Insert nodes below can be cast to
    // Gain. The names in made show the order in which the reader asked.
    RzNode *createChild(const QDomElement &, const QString &className) override
    {
        made.append(className);
        return new Gain(className);
    }
    double gain = 0.0;
    QStringList made;
};

QStringList g_warnings;
// Keeps title and text as one string. The fixture resets the hook but not this list, so a test
// that uses it clears it first.
void recordWarning(const QString &title, const QString &text)
{
    g_warnings.append(title + ": " + text);
}

QDomElement parse(const QString &xml, QDomDocument &doc)
{
    doc.setContent(xml);
    return doc.documentElement();
}

} // namespace

TEST_F(RzNodeXml, GoldenElementPerTagMode)
{
    // Fixes the id that goes into nodeID, so that the text can be compared literally. The counter
    // is shared and runs on from here in later tests.
    RzNodeBase::setNextNodeId(7);
    RzNode node(QStringLiteral("RzTransport"));
    node.setName(QStringLiteral("Transport"));
    // Attributes stand in the sorted order that canonical() gives. An unset owner is still
    // written, whereas creationDate is absent because the node has no valid date.
    const QString props = R"(<properties className="RzTransport" index="0" name="Transport" nodeID="7" )"
                          R"(owner="" selected="0" version="0.1.0"></properties>)";
    QDomDocument doc;
    EXPECT_EQ(canonical(node.toXml(doc)), "<RzNode>" + props + "</RzNode>");
    EXPECT_EQ(canonical(node.toXml()), "<RzNode>" + props + "</RzNode>"); // in a document of its own

    RzNode::setClassNameTags(true);
    EXPECT_EQ(canonical(node.toXml(doc)), "<RzTransport>" + props + "</RzTransport>");

    RzNode::setDefaultTagName(QStringLiteral("RzGenericPlugNode"));
    RzNode unnamed(QStringLiteral(""));
    EXPECT_EQ(unnamed.toXml(doc).tagName(), QStringLiteral("RzGenericPlugNode"));

    const QDomDocument full = node.createDocument(QString());
    EXPECT_FALSE(full.toString().contains("DOCTYPE"));
    const QDomElement root = full.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("RzDocument"));
    EXPECT_EQ(root.childNodes().count(), 1);
    EXPECT_EQ(root.firstChildElement().tagName(), QStringLiteral("RzTransport"));
}

TEST_F(RzNodeXml, CreationDateUsesTwelveDigitsAndReadsBackInThisCentury)
{
    RzNode node(QStringLiteral("N"));
    const QDateTime date(QDate(2013, 3, 5), QTime(14, 7, 9));
    node.setCreationDate(date);
    QDomDocument doc;
    const QDomElement e = node.toXml(doc);
    // Two digits for year, month, day, hour, minute and second in turn: 13 03 05 14 07 09. The
    // century is not stored, so reading takes 13 as 2013.
    EXPECT_EQ(e.firstChildElement("properties").attribute("creationDate"), QStringLiteral("130305140709"));

    RzNode copy(QStringLiteral("N"));
    ASSERT_TRUE(copy.readXml(e, nullptr));
    EXPECT_EQ(copy.creationDate(), date);
}

TEST_F(RzNodeXml, ReadingStandardAttributes)
{
    struct Case
    {
        const char *props;
        qint64 index;
        bool keepsId;
        qint64 id;
        QString version;
        bool selected;
    };
    // A missing index reads as -1, but text that is no number and a value beyond 32 bits both read
    // as 0. A missing or zero nodeID leaves the node's id alone; 42 replaces it. A selected value
    // of x counts as not selected.
    const Case cases[] = {
        {R"(className="X")", -1, true, 0, "", false},
        {R"(className="X" nodeID="0" index="3" version="2" selected="1")", 3, true, 0, "2", true},
        {R"(className="X" nodeID="42" index="abc")", 0, false, 42, "", false},
        {R"(className="X" index="5000000000" selected="x")", 0, true, 0, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.props);
        RzNode node(QStringLiteral("Before"));
        // Old values show what a read resets: name and owner end up empty when their attributes
        // are missing, while the creation date survives.
        node.setName("old");
        node.setOwnerName("old");
        const QDateTime date(QDate(2020, 1, 2), QTime(3, 4, 5));
        node.setCreationDate(date);
        const qint64 ownId = node.nodeId();
        QDomDocument doc;
        const QDomElement e = parse(QString("<RzNode><properties %1/></RzNode>").arg(c.props), doc);
        ASSERT_TRUE(node.readXml(e, nullptr));
        EXPECT_EQ(node.className(), QByteArray("X"));
        EXPECT_EQ(node.index(), c.index);
        EXPECT_EQ(node.nodeId(), c.keepsId ? ownId : c.id);
        EXPECT_EQ(node.version(), c.version);
        EXPECT_EQ(node.isSelected(), c.selected);
        EXPECT_TRUE(node.name().isEmpty());
        EXPECT_TRUE(node.ownerName().isEmpty());
        EXPECT_EQ(node.creationDate(), date);
    }
}

TEST_F(RzNodeXml, AttributeTextForms)
{
    RzNode node(QStringLiteral("N"));
    QDomDocument doc;
    QDomElement e = doc.createElement("e");
    struct Write
    {
        double value;
        qint64 precision;
        const char *text;
    };
    // A positive precision fixes the number of decimals, so 0.5 with 3 gives 0.500. Zero or less
    // gives the short form with six significant digits, which rounds 0.123456789 to 0.123457 and
    // turns 1e-7 into 1e-07.
    for (const Write &w : {Write{0.5, 0, "0.5"}, Write{0.5, 3, "0.500"}, Write{0.123456789, 0, "0.123457"},
                           Write{-2.0, -1, "-2"}, Write{1e-7, 0, "1e-07"}}) {
        node.setAttribute(e, "d", w.value, w.precision);
        EXPECT_EQ(e.attribute("d"), QString(w.text));
    }
    node.setAttribute(e, "i", qint64(-5000000000));
    EXPECT_EQ(e.attribute("i"), QStringLiteral("-5000000000"));
    node.setAttribute(e, "u", quint64(18446744073709551615ull));
    EXPECT_EQ(e.attribute("u"), QStringLiteral("18446744073709551615"));

    e.setAttribute("x", "x");
    e.setAttribute("big", "5000000000");
    EXPECT_EQ(node.attributeDouble(e, "missing", 0.25), 0.25);
    // The default stands in for a missing attribute only. One that is present but is no number
    // reads as 0.
    EXPECT_EQ(node.attributeDouble(e, "x", 0.25), 0.0);
    // The default is cut to six significant digits as well, as if it had been written and read.
    EXPECT_EQ(node.attributeDouble(e, "missing", 1.23456789), 1.23457);
    EXPECT_EQ(node.attributeInt(e, "missing", 12), 12);
    // A default beyond 32 bits gives 0, as does such a value in the attribute; attributeInt64()
    // takes the full number.
    EXPECT_EQ(node.attributeInt(e, "missing", 5000000000), 0);
    EXPECT_EQ(node.attributeInt(e, "big", 1), 0);
    EXPECT_EQ(node.attributeInt64(e, "big", 1), 5000000000);
    EXPECT_EQ(node.attributeInt64(e, "x", 1), 0);
    EXPECT_EQ(node.attribute(e, "missing", "dflt"), QStringLiteral("dflt"));
    EXPECT_TRUE(RzNode::hasAttribute(e, "x"));
}

TEST_F(RzNodeXml, UnusableElementChangesNothing)
{
    RzNode node(QStringLiteral("N"));
    node.addChild(new RzNode(QStringLiteral("Child")));
    QDomDocument doc;
    EXPECT_FALSE(node.readXml(QDomNode(), nullptr));
    // Without a properties child the read stops before it touches the class name or the children.
    EXPECT_FALSE(node.readXml(parse("<RzNode><other/></RzNode>", doc), nullptr));
    EXPECT_EQ(node.childCount(), 1);
    EXPECT_EQ(node.className(), QByteArray("N"));
    // A usable element without a context drops the children first.
    EXPECT_TRUE(node.readXml(parse(R"(<RzNode><properties className="N"/></RzNode>)", doc), nullptr));
    EXPECT_EQ(node.childCount(), 0);
}

TEST_F(RzNodeXml, NodeElementsAndFindingThemPerTagMode)
{
    QDomDocument doc;
    doc.setContent(QStringLiteral(R"(<RzDocument>
        <RzNode><properties className="Top"/>
          <Bare/>
          <RzNode/>
          <RzNode><properties className="Mid"/>
            <RzNode><properties className="Deep"/></RzNode>
          </RzNode>
        </RzNode></RzDocument>)"));
    const QDomElement top = RzNode::rootNodeElement(doc);
    ASSERT_FALSE(top.isNull());

    struct Case
    {
        const char *tag;
        bool classTags;
        bool node;
    };
    QDomDocument scratch;
    // With class-name tags off, the tag RzNode is enough by itself, and another tag passes if its
    // properties name a class. With them on, an RzNode element without properties no longer
    // counts.
    for (const Case &c : {Case{"<RzNode/>", false, true}, Case{"<RzNode/>", true, false},
                          Case{R"(<Other><properties className="A"/></Other>)", false, true},
                          Case{R"(<Other><properties className=""/></Other>)", false, false}}) {
        RzNode::setClassNameTags(c.classTags);
        EXPECT_EQ(RzNode::isNodeElement(parse(c.tag, scratch)), c.node) << c.tag;
    }

    RzNode::setClassNameTags(false);
    EXPECT_EQ(RzNode::findNodeElement(top, "Deep").firstChildElement("properties").attribute("className"),
              QStringLiteral("Deep"));
    EXPECT_FALSE(RzNode::findNodeElementInDocument(doc, "Mid").isNull());
    RzNode::setClassNameTags(true);
    EXPECT_TRUE(RzNode::findNodeElement(top, "Deep").isNull()); // one level only
    // Found by the className in its properties, although its tag is RzNode and not Mid.
    EXPECT_FALSE(RzNode::findNodeElement(top, "Mid").isNull());
    EXPECT_TRUE(RzNode::findNodeElementInDocument(QDomDocument(), "Mid").isNull());
}

TEST_F(RzNodeXml, TreeRoundTripThroughAFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("tree.xml");
    Gain root(QStringLiteral("Gain"));
    root.setName("mixer");
    // The gains 0.75 and 0.125 are exact in binary and fit in six digits, so they come back from
    // text unchanged and can be compared for equality.
    root.gain = 0.75;
    root.setCreationDate(QDateTime(QDate(2013, 3, 5), QTime(14, 7, 9)));
    auto *a = new Gain(QStringLiteral("Strip"));
    a->setName("a");
    a->setIndex(1);
    a->gain = 0.125;
    auto *b = new Gain(QStringLiteral("Strip"));
    b->setName("b");
    b->setIndex(2);
    b->setSelected(true);
    root.addChild(a);
    root.addChild(b);
    a->addChild(new Gain(QStringLiteral("Insert")));
    ASSERT_TRUE(root.saveToFile(file, QString()));

    Gain context;
    RzNode *loaded = RzNode::loadDocument(file, &context, QString(), true);
    ASSERT_NE(loaded, nullptr);
    // Depth first: strip a and its Insert are built before strip b. The context also makes the top
    // node.
    EXPECT_EQ(context.made, QStringList({"Gain", "Strip", "Insert", "Strip"}));
    EXPECT_TRUE(loaded->isEqualTo(&root));
    EXPECT_EQ(loaded->descendantCount(), 3);
    EXPECT_EQ(static_cast<Gain *>(loaded->childByName("a"))->gain, 0.125);

    // Without a context no node can be made from a class name.
    EXPECT_EQ(RzNode::loadDocument(file, nullptr, QString(), true), nullptr);
    EXPECT_EQ(root.clone(nullptr), nullptr);
    // Destroying a node does not release its children, so they are cleared first.
    loaded->clearChildren();
    loaded->release();
}

TEST_F(RzNodeXml, LoadErrorsAreSilentExceptForBadXmlWhenAsked)
{
    RzNode::setWarningHook(&recordWarning);
    g_warnings.clear();
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.xml");
    const QString junk = dir.filePath("junk.xml");
    QFile(empty).open(QIODevice::WriteOnly);
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not xml <<");
    f.close();
    Gain context;

    EXPECT_EQ(RzNode::loadDocument(dir.filePath("missing.xml"), &context, QString(), true), nullptr);
    EXPECT_EQ(RzNode::loadDocument(empty, &context, QString(), true), nullptr);
    EXPECT_EQ(RzNode::loadDocument(junk, &context, QString(), false), nullptr);
    // A missing file and an empty one stay silent even when warnings are asked for, and bad XML
    // does when they are not.
    EXPECT_TRUE(g_warnings.isEmpty());
    EXPECT_EQ(RzNode::loadDocument(junk, &context, QString(), true), nullptr);
    EXPECT_EQ(RzNode::loadProject(junk, QString(), true), nullptr);
    EXPECT_EQ(RzNode::createFromData("<<", &context, QString(), true), nullptr);
    EXPECT_EQ(g_warnings, QStringList({"Load document error: Can't read this file, unknown document type.",
                                       "Load project error: Can't read this file, unknown document type.",
                                       "Load document error: Can't read this file, unknown document type."}));
}

TEST_F(RzNodeXml, SaveReplacesTheFileAndAFailedSaveKeepsTheOldOne)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("doc.xml");
    RzNode node(QStringLiteral("N"));
    EXPECT_FALSE(node.saveToFile(QString(), QString()));
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ASSERT_TRUE(node.saveToFile(file, QStringLiteral("Root")));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    saved.close();
    EXPECT_TRUE(text.startsWith("<Root>\n <RzNode>\n  <properties")) << text.constData();

    // Make every write beyond 16 bytes fail, as on a full disk.
    struct rlimit saveLimit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saveLimit), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that saveToFile() can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saveLimit;
    // Lowers the soft limit and leaves the hard one, so the old value can be set again without
    // privileges.
    tight.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool ok = node.saveToFile(file, QStringLiteral("Other"));
    // Restored before the checks: an ASSERT that fails returns at once and would leave the limit
    // on for the rest of the process.
    setrlimit(RLIMIT_FSIZE, &saveLimit);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), text);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"doc.xml"}));
}

TEST_F(RzNodeXml, MergeAndDocumentReads)
{
    RzNode mine(QStringLiteral("N")), other(QStringLiteral("N"));
    auto *m = new RzNode(QStringLiteral("C"));
    m->setIndex(1);
    mine.addChild(m);
    auto *o = new RzNode(QStringLiteral("C"));
    o->setIndex(1);
    other.addChild(o);
    // Merging goes by index. Index 1 exists on both sides, so nothing is needed; once o has index
    // 2, a new node would have to be made.
    EXPECT_TRUE(mine.mergeChildrenFrom(&other)); // every index already present
    EXPECT_EQ(mine.childCount(), 1);
    EXPECT_FALSE(mine.mergeChildrenFrom(nullptr));
    o->setIndex(2);
    EXPECT_FALSE(mine.mergeChildrenFrom(&other)); // no node can be made for it
    EXPECT_EQ(mine.childCount(), 1);

    RzNode reader(QStringLiteral("N"));
    const QDomDocument doc = other.createDocument(QString());
    EXPECT_TRUE(reader.readFromDocument(doc));
    EXPECT_EQ(reader.nodeId(), other.nodeId());
    RzNode wrongClass(QStringLiteral("M"));
    // The document holds an N node, and a node of class M does not accept it.
    EXPECT_FALSE(wrongClass.readFromDocument(doc));
    EXPECT_FALSE(reader.readFromDocument(QDomDocument()));
    EXPECT_FALSE(reader.replaceFromDocument(doc));
    EXPECT_EQ(RzNode::replaceWithClone(nullptr, &other), nullptr);
}

namespace {
// A document of nodes nested `depth` levels deep, each a Gain.
QByteArray nestedDocument(int depth)
{
    QByteArray xml = "<RzDocument>";
    for (int i = 0; i < depth; ++i)
        xml += "<RzNode><properties className=\"Gain\" name=\"n\"/>";
    for (int i = 0; i < depth; ++i)
        xml += "</RzNode>";
    return xml + "</RzDocument>";
}
} // namespace

// The reader descends once per level of nesting: a document nested deeper than
// 256 levels is refused whole instead of running the stack out.
TEST_F(RzNodeXml, DeeplyNestedDocumentsAreRefused)
{
    // The top node counts as level 1, so 256 is the last depth that loads and 257 the first
    // refused.
    const struct
    {
        int depth;
        bool loads;
    } cases[] = {{1, true}, {255, true}, {256, true}, {257, false}, {10000, false}, {100000, false}};
    for (const auto &c : cases) {
        Gain context;
        RzNode *loaded = RzNode::createFromData(nestedDocument(c.depth), &context, QString(), false);
        EXPECT_EQ(loaded != nullptr, c.loads) << c.depth;
        if (loaded == nullptr) {
            // No createChild() call was made, so depth is checked before nodes are built.
            EXPECT_TRUE(context.made.isEmpty()) << c.depth; // nothing half built
            continue;
        }
        // The top node is not its own descendant: 256 levels give 255.
        EXPECT_EQ(loaded->descendantCount(), c.depth - 1);
        EXPECT_EQ(context.made.size(), c.depth);
        loaded->clearChildren();
        loaded->release();
    }
}
