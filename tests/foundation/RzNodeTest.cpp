/*
 * Builds small node trees and checks ids, defaults, child placement and moves, release order,
 * selection signals and lookups. Probe nodes write their name to a shared list when destroyed, and
 * the fixture empties it before a test, so the list shows what was released and in which order. An
 * owning parent releases the children it removes, so nodes on the stack get an extra reference, or
 * ownership is switched off, before that happens.
 */
#include "foundation/RzNode.h"

#include <QSignalSpy>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Records the order in which nodes are destroyed.
QStringList g_released;

class Probe : public RzNode
{
public:
    explicit Probe(const QString &name, const QString &cls = QStringLiteral("Probe")) : RzNode(cls)
    {
        setName(name);
    }
    // The base part is destroyed after this body, so name() can still be read here.
    ~Probe() override { g_released.append(name()); }
};

class Ordered : public RzNode
{
public:
    Ordered() : RzNode(QStringLiteral("Ordered")) {}
    QStringList childClassOrder(bool) const override { return {QStringLiteral("A"), QStringLiteral("B")}; }
};

QStringList namesOf(const QList<RzNode *> &nodes)
{
    QStringList names;
    for (RzNode *n : nodes)
        names.append(n->name());
    return names;
}

class RzNodeTree : public ::testing::Test
{
protected:
    // Probes on the stack add their names when a test's scope ends, so the list may hold leftovers
    // from the test before.
    void SetUp() override { g_released.clear(); }
};

} // namespace

TEST(RzNode, IdsCountUpAcrossClassesAndNewNodeDefaults)
{
    // nextNodeId() shows the coming id without using it up. If it gives 7, a gets 7, b gets 8 and
    // the next call shows 9. Comparing relative to first keeps the test independent of ids used up
    // earlier.
    const qint64 first = RzNodeBase::nextNodeId();
    RzNode a(QStringLiteral("RzBus"));
    Probe b(QStringLiteral("b"));
    EXPECT_EQ(a.nodeId(), first);
    EXPECT_EQ(b.nodeId(), first + 1);
    EXPECT_EQ(RzNodeBase::nextNodeId(), first + 2);

    EXPECT_EQ(a.version(), QStringLiteral("0.1.0"));
    EXPECT_EQ(a.index(), 0);
    EXPECT_TRUE(a.name().isEmpty());
    EXPECT_TRUE(a.ownerName().isEmpty());
    EXPECT_FALSE(a.isSelected());
    EXPECT_FALSE(a.creationDate().isValid());
    EXPECT_EQ(a.owner(), nullptr);
    EXPECT_EQ(a.source(), nullptr);
    EXPECT_TRUE(a.ownsChildren());
    EXPECT_EQ(a.className(), QByteArray("RzBus"));
    EXPECT_EQ(a.objectName(), QStringLiteral("RzNode: RzBus"));
    // A node without owner is its own root, unlike a plain RzObject without parent, whose root()
    // is null.
    EXPECT_EQ(a.root(), &a);
}

TEST_F(RzNodeTree, AddAndInsertPlaceChildrenAndTakeTheOwnersDate)
{
    RzNode root(QStringLiteral("Root"));
    const QDateTime date(QDate(2013, 3, 5), QTime(14, 7, 9));
    root.setCreationDate(date);
    auto *a = new Probe("a"), *b = new Probe("b"), *c = new Probe("c"), *d = new Probe("d");
    // The list runs a, then a b, stays so on the repeated add, then c a b, and ends as c a d b.
    root.addChild(a);
    root.addChild(b);
    root.addChild(a);             // already a child: nothing changes
    root.insertChild(c, nullptr); // null 'before' puts it first
    root.insertChild(d, b);
    EXPECT_EQ(namesOf(root.children()), QStringList({"c", "a", "d", "b"}));
    EXPECT_EQ(a->owner(), &root);
    EXPECT_EQ(a->creationDate(), date);
    Probe stranger("x");
    auto *e = new Probe("e");
    root.insertChild(e, &stranger); // 'before' not a child: appended
    EXPECT_EQ(root.children().last(), e);
    // Destroying root would leave its children alive without owner, so they are released here.
    root.clearChildren();
    EXPECT_EQ(root.childCount(), 0);
}

TEST_F(RzNodeTree, RemoveAndDeleteReleaseAsOwnershipSays)
{
    RzNode root(QStringLiteral("Root"));
    auto *child = new Probe("child");
    auto *grand1 = new Probe("g1"), *grand2 = new Probe("g2");
    root.addChild(child);
    child->addChild(grand1);
    child->addChild(grand2);
    EXPECT_EQ(root.descendantCount(), 3);

    root.deleteChild(child); // grandchildren first, then the child
    EXPECT_EQ(g_released, QStringList({"g1", "g2", "child"}));

    g_released.clear();
    auto *kept = new Probe("kept");
    auto *leaf = new Probe("leaf");
    kept->addChild(leaf);
    root.addChild(kept);
    root.removeChild(kept); // releases only the child itself
    EXPECT_EQ(g_released, QStringList({"kept"}));
    EXPECT_EQ(leaf->owner(), nullptr); // its owner is gone
    // leaf lost its owner but kept its own reference, so this call is what destroys it.
    leaf->release();

    g_released.clear();
    root.setOwnsChildren(false);
    Probe unowned("unowned");
    unowned.addRef();
    root.addChild(&unowned);
    root.removeChild(&unowned);
    EXPECT_TRUE(g_released.isEmpty());
    EXPECT_EQ(unowned.owner(), nullptr);
    // One from construction and one from addRef(). Adding and removing changed nothing, because
    // root does not own its children now.
    EXPECT_EQ(unowned.refCount(), 2);
    unowned.release();
}

TEST_F(RzNodeTree, DestroyingANodeLeavesChildrenAliveWithoutOwner)
{
    auto *root = new RzNode(QStringLiteral("Root"));
    auto *child = new Probe("child");
    root->addChild(child);
    root->release();
    EXPECT_TRUE(g_released.isEmpty());
    EXPECT_EQ(child->owner(), nullptr);
    child->release();
}

TEST_F(RzNodeTree, ClearChildrenByClassAndByClassOrder)
{
    RzNode root(QStringLiteral("Root"));
    root.addChild(new Probe("p1", "RzAudioPort"));
    root.addChild(new Probe("b1", "RzBus"));
    root.addChild(new Probe("p2", "RzAudioPort"));
    root.addChild(new Probe("p3", "RzAudioPortX"));
    root.clearChildren(QStringLiteral("RzAudioPort"));
    // The class name must match in full: RzAudioPortX only shares the beginning, so p3 stays.
    EXPECT_EQ(g_released, QStringList({"p1", "p2"}));
    EXPECT_EQ(root.childNames(), QStringList({"b1", "p3"}));
    root.clearChildren();

    // With a class order, classes are cleared from the last listed to the
    // first, and unlisted classes stay.
    g_released.clear();
    Ordered ordered;
    ordered.addChild(new Probe("a1", "A"));
    ordered.addChild(new Probe("b1", "B"));
    ordered.addChild(new Probe("c1", "C"));
    ordered.addChild(new Probe("a2", "A"));
    ordered.clearChildren();
    // B is listed last, so b1 goes first. The two A children follow in list order.
    EXPECT_EQ(g_released, QStringList({"b1", "a1", "a2"}));
    EXPECT_EQ(ordered.childNames(), QStringList({"c1"}));
    ordered.clearChildren(QStringLiteral("C"));
}

TEST_F(RzNodeTree, AddingANodeHeldElsewhereMovesItWithoutDoubleRelease)
{
    RzNode first(QStringLiteral("Root"));
    RzNode second(QStringLiteral("Root"));
    auto *child = new Probe("moved");
    first.addChild(child);
    // Moves the child: first gives up its entry without destroying it, so the later
    // first.clearChildren() finds nothing to release.
    second.addChild(child);
    EXPECT_EQ(first.childCount(), 0);
    EXPECT_EQ(second.childCount(), 1);
    EXPECT_EQ(child->owner(), &second);
    first.clearChildren();
    EXPECT_TRUE(g_released.isEmpty());
    second.clearChildren();
    EXPECT_EQ(g_released, QStringList({"moved"}));
}

TEST_F(RzNodeTree, ANodeCannotHoldItselfOrAnAncestor)
{
    RzNode root(QStringLiteral("Root"));
    RzNode mid(QStringLiteral("Mid"));
    // root owns its children, so removeChild() at the end releases mid once. Without this second
    // reference that would be the last one, and release() would destroy an object on the stack.
    mid.addRef();
    root.addChild(&mid);
    root.addChild(&root);
    // root already owns mid, so this would close a loop, and a walk up the owners would never end.
    // The call leaves both nodes as they were.
    mid.addChild(&root);
    EXPECT_EQ(mid.childCount(), 0);
    EXPECT_EQ(root.owner(), nullptr);
    root.removeChild(&mid);
}

TEST(RzNode, SelectionSignalsChildrenFirst)
{
    RzNode root(QStringLiteral("Root"));
    RzNode a(QStringLiteral("A")), b(QStringLiteral("B"));
    a.addRef();
    b.addRef();
    root.addChild(&a);
    root.addChild(&b);
    QStringList order;
    for (RzNode *n : {&root, &a, &b})
        QObject::connect(n, &RzNode::selectionChanged, [&order, n] { order.append(n->className()); });

    root.setSelectedRecursive(true);
    EXPECT_EQ(order, QStringList({"A", "B", "Root"}));
    EXPECT_TRUE(a.isSelected());

    QSignalSpy spy(&root, &RzNode::selectionChanged);
    root.setSelected(true); // unchanged, still announced
    EXPECT_EQ(spy.count(), 1);
    // With ownership off, clearing detaches the stack nodes without releasing them.
    root.setOwnsChildren(false);
    root.clearChildren();
}

TEST_F(RzNodeTree, FindersAndNameLists)
{
    RzNode root(QStringLiteral("Root"));
    root.setName("root");
    root.setOwnerName("studio");
    auto *a = new Probe("a", "RzBus");
    auto *b = new Probe("b", "RzAudioPort");
    auto *c = new Probe("c", "RzBus");
    a->setIndex(5);
    b->setIndex(5);
    a->setOwnerName("alice");
    b->setOwnerName("bob");
    c->setOwnerName("alice");
    root.addChild(a);
    root.addChild(b);
    root.addChild(c);
    auto *deep = new Probe("deep", "RzBus");
    b->addChild(deep);

    EXPECT_EQ(root.childByIndex(5), a); // first of several
    EXPECT_EQ(root.childByIndex(6), nullptr);
    EXPECT_EQ(root.childByName("c"), c);
    EXPECT_EQ(root.childByName("C"), nullptr);
    EXPECT_EQ(root.childByOwnerName("bob"), b);
    EXPECT_EQ(root.firstChildOfClass("RzBus"), a);
    EXPECT_EQ(root.firstChildOfClass(""), nullptr);
    // deep has this class too but is not a direct child.
    EXPECT_EQ(root.countChildrenOfClass("RzBus"), 2);
    EXPECT_EQ(namesOf(root.childrenOfClass("RzBus")), QStringList({"a", "c"}));
    // The recursive search visits b's children before it goes on to c.
    EXPECT_EQ(namesOf(root.childrenOfClass("RzBus", true)), QStringList({"a", "deep", "c"}));
    EXPECT_EQ(root.childNames("RzAudioPort"), QStringList({"b"}));
    // a and c both carry alice; a repeated name is listed once.
    EXPECT_EQ(root.childOwnerNames(), QStringList({"alice", "bob"}));
    EXPECT_EQ(root.allOwnerNames(), QStringList({"studio", "alice", "bob", ""}));
    // Matches by C++ type, so the Probe nodes count whatever their class name.
    EXPECT_EQ(namesOf(root.childrenOfType("RzNode")).size(), 3);
    EXPECT_EQ(deep->root(), &root);
    EXPECT_EQ(deep->rootName(), QStringLiteral("root"));
    EXPECT_EQ(deep->rootOwnerName(), QStringLiteral("studio"));

    // The search starts at the owner and accepts derived types, so b, the nearest, matches even
    // the base types below.
    EXPECT_EQ(deep->ancestorOfType("RzNode"), b);
    EXPECT_EQ(deep->ancestorOfType("RzNodeBase"), b);
    EXPECT_EQ(deep->ancestorOfType("RzObject"), b);
    EXPECT_EQ(deep->ancestorOfType("QWidget"), nullptr);
    EXPECT_EQ(root.ancestorOfType("RzNode"), nullptr); // never the node itself

    RzNode lone(QStringLiteral("Lone"));
    EXPECT_EQ(lone.allOwnerNames(), QStringList({""}));
    root.clearChildren();
}
