/*
 * Checks reference counts, parent chains, the singleton accessor and the two lists of the object
 * watcher. Counted raises a file-wide counter when destroyed, so a test that reads it sets it to
 * zero first. Module notes what the accessor gives while its own constructor still runs.
 */
#include "foundation/RzObject.h"
#include "foundation/RzObjectWatcher.h"
#include "foundation/RzSingleton.h"

#include <gtest/gtest.h>

namespace {

int g_destroyed = 0;

class Counted : public RzObject
{
public:
    explicit Counted(RzObject *parent = nullptr) : RzObject(parent) { setClassName("Counted"); }
    ~Counted() override { ++g_destroyed; }
};

class Module : public RzObject, public RzSingleton<Module>
{
public:
    // The RzSingleton base is built before this body runs, so instance() already gives this object
    // here.
    Module() : RzObject(nullptr), RzSingleton<Module>(this) { seenDuringConstruction = Module::instance(); }
    Module *seenDuringConstruction;
};

} // namespace

TEST(RzObject, NewObjectDefaults)
{
    RzObject parent;
    RzObject child(&parent);
    EXPECT_EQ(child.refCount(), 1);
    EXPECT_EQ(child.className(), QByteArray("RzObject"));
    EXPECT_EQ(child.name(), QByteArray("RzObject"));
    EXPECT_EQ(child.parent(), &parent);
    Counted derived;
    EXPECT_EQ(derived.className(), QByteArray("Counted"));
}

TEST(RzObject, ReleaseSequenceDestroysOnLastReference)
{
    g_destroyed = 0;
    auto *obj = new Counted;
    EXPECT_EQ(obj->addRef(), 2);
    EXPECT_EQ(obj->addRef(), 3);
    // What release() returns: the object while references remain, null once it is destroyed. The
    // count goes 3, 2, 1, 0.
    const RzObject *expected[] = {obj, obj, nullptr};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_destroyed, 0) << "release " << i;
        EXPECT_EQ(obj->release(), expected[i]) << "release " << i;
    }
    EXPECT_EQ(g_destroyed, 1);
}

TEST(RzObject, RootTable)
{
    RzObject c;     // no parent
    RzObject b(&c); // b -> c
    RzObject a(&b); // a -> b -> c
    RzObject self;  // its own parent
    // A walk to the root has to stop at an object that is its own parent, or it would not end.
    self.setParent(&self);
    RzObject underSelf(&self);
    struct Row
    {
        const char *what;
        const RzObject *obj;
        const RzObject *root;
    } rows[] = {
        {"no parent", &c, nullptr},
        {"child of parentless", &b, &c},
        {"chain a->b->c", &a, &c},
        {"own parent", &self, &self},
        {"child of own parent", &underSelf, &self},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.obj->root(), r.root) << r.what;
        EXPECT_EQ(r.obj->parent(true), r.root) << r.what;
    }
    EXPECT_EQ(a.parent(false), &b);
}

TEST(RzSingleton, AccessorFollowsLifeCycle)
{
    EXPECT_EQ(Module::instance(), nullptr);
    {
        Module m;
        EXPECT_EQ(m.seenDuringConstruction, &m);
        EXPECT_EQ(Module::instance(), &m);
        {
            Module second; // takes the accessor over; destroying it clears it
            EXPECT_EQ(Module::instance(), &second);
        }
        // m still exists but is not put back, so the accessor stays empty until another Module is
        // made.
        EXPECT_EQ(Module::instance(), nullptr);
    }
    EXPECT_EQ(Module::instance(), nullptr);
}

TEST(RzObjectWatcher, UnregisterRemovesAllRemoveObjectOnlyFirst)
{
    RzObjectWatcher w;
    RzObject a, b;
    w.registerObject(&a, "one");
    w.registerObject(&b, "two");
    w.registerObject(&a, "three");
    // Takes out both entries for a, the first and the third, and leaves b.
    w.unregisterObject(&a);
    ASSERT_EQ(w.registrations().size(), 1);
    EXPECT_EQ(w.registrations().first().object, &b);

    w.addObject(&a);
    w.addObject(&b);
    w.addObject(&a);
    // The list is a, b, a; the first a goes, which leaves b, a.
    w.removeObject(&a);
    ASSERT_EQ(w.objects().size(), 2);
    EXPECT_EQ(w.objects().at(0), &b);
    EXPECT_EQ(w.objects().at(1), &a);
    w.removeObject(&a);
    w.removeObject(&a); // absent: nothing happens
    EXPECT_EQ(w.objects().size(), 1);
}
