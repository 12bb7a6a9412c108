/*
 * Implements a tree of nodes that is saved to and rebuilt from XML. Writing walks down from toXml,
 * putting a node's own fields into a "properties" element and its children beside that element.
 * Reading checks the nesting depth, then buildFromXml creates a node, links it to its parent,
 * reads its fields and descends to its children. Cloning and comparing go through the same XML
 * form, so they see just what toXml writes. The tag settings and the warning hook are shared by
 * the whole program, and the tag settings steer both how elements are named and how a reader finds
 * them.
 */
#include "foundation/RzNode.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QSaveFile>
#include <QTextStream>
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// Two digits per part and a 24-hour clock: 5 March 2013, 14:07:09 is stored as "130305140709".
// Milliseconds are not kept.
const char *const kDateFormat = "yyMMddhhmmss";

// The element name of nodes while class-name tags are off. Readers search for this same name, so
// it has to match the one the document was written with.
QString s_defaultTag = QStringLiteral("RzNode");
bool s_classNameTags = false;

void showWarningBox(const QString &title, const QString &text)
{
    QMessageBox::warning(nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

// Never null, because setWarningHook puts the default back for null; callers therefore call it
// without a test.
RzNode::WarningHook s_warningHook = &showWarningBox;

// Looks at direct children only, and gives a null element when there is none. Callers use that
// null to tell that an element does not describe a node.
QDomElement propertiesOf(const QDomElement &element)
{
    return element.firstChildElement(QStringLiteral("properties"));
}

// Two-digit years read back in this century.
QDateTime parseCreationDate(const QString &text)
{
    QDateTime date = QDateTime::fromString(text, QLatin1String(kDateFormat));
    // Qt reads a two-digit year as 19yy, so "13" arrives as 1913 and becomes 2013 here. An
    // unreadable text stays an invalid date.
    if (date.isValid() && date.date().year() < 2000)
        date = date.addYears(100);
    return date;
}

// Writes the element with its whole subtree as text, so that isEqualTo can compare two nodes as
// strings.
QString elementText(const QDomElement &element)
{
    QString text;
    QTextStream stream(&text);
    stream << element;
    stream.flush();
    return text;
}

} // namespace

// The owner is just a back link here: the new node is not in the owner's child list until addChild
// or insertChild puts it there. The QObject parent stays null, so Qt's parent-child deletion does
// not act as a second owner.
RzNode::RzNode(const QString &className, RzNode *owner, RzObject *parent)
    : QObject(nullptr), RzObject(parent), m_owner(owner), m_ownsChildren(true)
{
    setClassName(className.toUtf8());
    setObjectName(QStringLiteral("RzNode: ") + className);
}

RzNode::~RzNode() = default;

// ---- identity and selection ------------------------------------------------

void RzNode::setSelected(bool selected)
{
    m_selected = selected;
    // Sent even when the value did not change.
    emit selectionChanged();
}

void RzNode::setSelectedRecursive(bool selected)
{
    m_selected = selected;
    // The loop runs over a copy, so a slot that changes the child list does not disturb the
    // iteration.
    const QList<RzNode *> list = m_children;
    for (RzNode *child : list)
        child->setSelectedRecursive(selected);
    // Comes after the children, so listeners on this node find the whole subtree already updated.
    emit selectionChanged();
}

void RzNode::setCreationDate(const QDateTime &date)
{
    m_creationDate = date;
}

void RzNode::setCreationDateRecursive(const QDateTime &date)
{
    setCreationDate(date);
    const QList<RzNode *> list = m_children;
    for (RzNode *child : list)
        child->setCreationDateRecursive(date);
}

QDateTime RzNode::creationDate() const
{
    return m_creationDate;
}

// Looks at direct children only and gives distinct names in order of first appearance.
QStringList RzNode::childOwnerNames() const
{
    QStringList names;
    const QList<RzNode *> list = m_children;
    for (RzNode *child : list) {
        const QString n = child->ownerName();
        if (!names.contains(n))
            names.append(n);
    }
    return names;
}

// This node's own name comes first, then the subtree depth first, with repeats dropped. A node
// owned by "A" whose children belong to "B" and "A" gives "A", "B".
QStringList RzNode::allOwnerNames() const
{
    QStringList names;
    names.append(ownerName());
    const QList<RzNode *> list = m_children;
    for (RzNode *child : list) {
        const QStringList childNames = child->allOwnerNames();
        for (const QString &n : childNames) {
            if (!names.contains(n))
                names.append(n);
        }
    }
    return names;
}

// ---- tree --------------------------------------------------------------------

bool RzNode::classMatches(const QString &className) const
{
    // Compares the stored class name exactly, as UTF-8 bytes. Base classes do not match here,
    // unlike in ancestorOfType and childrenOfType, which ask the meta-object system.
    return className.toUtf8() == this->className();
}

// Decides whether unlinkChild releases a child or merely detaches it. Changing it does not touch
// the children already listed.
void RzNode::setOwnsChildren(bool owns)
{
    m_ownsChildren = owns;
}

qint64 RzNode::childCount() const
{
    return m_children.size();
}

// The node itself is not counted: with two children, one of which has three leaves, the result is
// 2 + 3 = 5.
qint64 RzNode::descendantCount() const
{
    qint64 count = m_children.size();
    const QList<RzNode *> list = m_children;
    for (RzNode *child : list)
        count += child->descendantCount();
    return count;
}

qint64 RzNode::countChildrenOfClass(const QString &className) const
{
    qint64 count = 0;
    for (RzNode *child : m_children) {
        if (child->classMatches(className))
            ++count;
    }
    return count;
}

// A node still listed by another live owner leaves that list first, so that
// two owning lists never hold (and later release) the same node. The
// caller's reference travels with it.
void RzNode::takeFromPreviousOwner(RzNode *child)
{
    RzNode *previous = child->owner();
    // A node may name an owner that does not list it, since the constructor and setOwner set the
    // link alone. Then there is no list to take it from.
    if (previous == nullptr || previous == this || !previous->m_children.contains(child))
        return;
    // The hook runs while the child is still listed and still linked, the same order as in
    // unlinkChild.
    previous->childAboutToBeRemoved(child);
    previous->m_children.removeAll(child);
}

// The shared gate of addChild and insertChild. False means nothing was changed; after true the
// child is out of its old list and linked to this node, but the caller must still put it into
// m_children.
bool RzNode::prepareChild(RzNode *child)
{
    // A child already listed here is refused, so adding it again neither duplicates nor moves it.
    if (child == nullptr || m_children.contains(child))
        return false;
    // A node cannot hold itself or one of its ancestors.
    for (RzNode *n = this; n != nullptr; n = n->owner()) {
        // The walk starts at this node, so adding a node to itself is caught as well. A cycle
        // would make recursive walks such as descendantCount and toXml run without end.
        if (n == child)
            return false;
    }
    takeFromPreviousOwner(child);
    child->setOwner(this);
    // The child takes over this node's date. buildFromXml links a node before reading it, so there
    // a date stored in the element still wins.
    child->setCreationDate(m_creationDate);
    return true;
}

// No reference is taken here, yet unlinkChild releases the child while m_ownsChildren is set, so
// the caller hands its reference over. When the child is refused, that reference stays with the
// caller.
void RzNode::addChild(RzNode *child)
{
    if (prepareChild(child))
        m_children.append(child);
}

// With children a, b, inserting x before b gives a, x, b. A null "before" puts the child at the
// front, and one that is not in the list puts it at the end.
void RzNode::insertChild(RzNode *child, RzNode *before)
{
    if (!prepareChild(child))
        return;
    if (before == nullptr) {
        m_children.prepend(child);
        return;
    }
    const int at = m_children.indexOf(before);
    if (at < 0)
        m_children.append(child);
    else
        m_children.insert(at, child);
}

// Common path of removeChild and deleteChild. A null or unlisted child is ignored, so a second
// removal does not release it twice.
void RzNode::unlinkChild(RzNode *child, bool deleteSubtree)
{
    if (child == nullptr || !m_children.contains(child))
        return;
    // Must come first: overrides are told while the child still has its owner, its place in the
    // list and its own children.
    childAboutToBeRemoved(child);
    // The empty name selects the unfiltered clearing, which comes back through deleteChild and so
    // empties the subtree from the bottom up.
    if (deleteSubtree)
        child->clearChildren(QString());
    child->setOwner(nullptr);
    // The pointer leaves the list before the release, because the release may destroy the child.
    m_children.removeAll(child);
    if (m_ownsChildren)
        child->release();
}

// The child keeps its own children, so it can live on as a separate tree if someone else holds it.
void RzNode::removeChild(RzNode *child)
{
    unlinkChild(child, false);
}

// Empties the child's subtree before letting the child go, even if someone else still holds the
// child.
void RzNode::deleteChild(RzNode *child)
{
    unlinkChild(child, true);
}

// A hook for derived classes, called just before a child leaves the list, whether it is removed or
// moves to another owner.
void RzNode::childAboutToBeRemoved(RzNode *) {}

// With a class name, only direct children of that class are deleted. With an empty name,
// childClassOrder decides the sequence.
void RzNode::clearChildren(const QString &className)
{
    const QList<RzNode *> list = m_children;
    if (!className.isEmpty()) {
        for (RzNode *child : list) {
            if (child->classMatches(className))
                deleteChild(child);
        }
        return;
    }
    const QStringList order = childClassOrder(false);
    if (order.isEmpty()) {
        for (RzNode *child : list)
            deleteChild(child);
        return;
    }
    // Classes go in the reverse of their order: with "A", "B" the B children are deleted before
    // the A children, so a class listed later can depend on an earlier one until it is gone.
    for (int i = order.size() - 1; i >= 0; --i) {
        // Copied anew for each class, since the previous pass has shortened the list.
        const QList<RzNode *> current = m_children;
        for (RzNode *child : current) {
            if (child->classMatches(order.at(i)))
                deleteChild(child);
        }
    }
}

// The node this one was cloned from. clone sets it on the topmost copy, not on the copies of its
// children.
RzNode *RzNode::source() const
{
    return m_source.data();
}

// Changes the back link alone; whoever calls it must keep the child lists in step.
void RzNode::setOwner(RzNode *owner)
{
    m_owner = owner;
}

RzNode *RzNode::owner() const
{
    return m_owner.data();
}

// Climbs until a node has no owner; a node without an owner is its own root.
RzNode *RzNode::root()
{
    RzNode *o = owner();
    return o != nullptr ? o->root() : this;
}

// The search starts at the owner, so the node itself is never the answer. qt_metacast also accepts
// the names of base classes that have a meta-object.
RzNode *RzNode::ancestorOfType(const QString &typeName) const
{
    const QByteArray type = typeName.toLocal8Bit();
    for (RzNode *n = owner(); n != nullptr; n = n->owner()) {
        if (n->qt_metacast(type.constData()) != nullptr)
            return n;
    }
    return nullptr;
}

RzNode *RzNode::firstChildOfClass(const QString &className) const
{
    for (RzNode *child : m_children) {
        if (child->classMatches(className))
            return child;
    }
    return nullptr;
}

RzNode *RzNode::childByName(const QString &name) const
{
    for (RzNode *child : m_children) {
        if (child->name() == name)
            return child;
    }
    return nullptr;
}

RzNode *RzNode::childByOwnerName(const QString &ownerName) const
{
    for (RzNode *child : m_children) {
        if (child->ownerName() == ownerName)
            return child;
    }
    return nullptr;
}

// Compares the stored index, not the position in the list; the first match wins if several
// children share one.
RzNode *RzNode::childByIndex(qint64 index) const
{
    for (RzNode *child : m_children) {
        if (child->index() == index)
            return child;
    }
    return nullptr;
}

// A copy of the list, which stays as it is when children are added or removed later. It holds no
// references to the nodes.
QList<RzNode *> RzNode::children() const
{
    return m_children;
}

// A match comes before the matches below it. The recursive search also descends into children that
// do not match themselves.
QList<RzNode *> RzNode::childrenOfClass(const QString &className, bool recursive) const
{
    QList<RzNode *> result;
    const QList<RzNode *> list = m_children;
    for (RzNode *child : list) {
        if (child->classMatches(className))
            result.append(child);
        if (recursive)
            result.append(child->childrenOfClass(className, true));
    }
    return result;
}

// Direct children only; as in ancestorOfType, a base class name matches too.
QList<RzNode *> RzNode::childrenOfType(const QString &typeName) const
{
    const QByteArray type = typeName.toLocal8Bit();
    QList<RzNode *> result;
    for (RzNode *child : m_children) {
        if (child->qt_metacast(type.constData()) != nullptr)
            result.append(child);
    }
    return result;
}

QString RzNode::rootName()
{
    return root()->name();
}

QString RzNode::rootOwnerName()
{
    return root()->ownerName();
}

// Empty means no fixed order: children are then cleared in list order and read in document order.
// buildFromXml passes true when reading, clearChildren passes false.
QStringList RzNode::childClassOrder(bool) const
{
    return QStringList();
}

// An empty class name takes the names of all direct children.
QStringList RzNode::childNames(const QString &className) const
{
    QStringList names;
    for (RzNode *child : m_children) {
        if (className.isEmpty() || child->classMatches(className))
            names.append(child->name());
    }
    return names;
}

void RzNode::valueChanged(QGuiValue *) {}

// ---- class-wide tag settings -----------------------------------------------

void RzNode::setClassNameTags(bool on)
{
    s_classNameTags = on;
}

bool RzNode::classNameTags()
{
    return s_classNameTags;
}

void RzNode::setDefaultTagName(const QString &tag)
{
    s_defaultTag = tag;
}

QString RzNode::defaultTagName()
{
    return s_defaultTag;
}

void RzNode::setWarningHook(WarningHook hook)
{
    // Null brings the message box back, which keeps the hook callable at any time.
    s_warningHook = hook != nullptr ? hook : &showWarningBox;
}

// ---- XML form -----------------------------------------------------------------

QDomDocument RzNode::document()
{
    // The question goes up the owner chain; a node without an owner answers an empty document,
    // which Qt fills in when the first element is made.
    RzNode *o = owner();
    return o != nullptr ? o->document() : QDomDocument();
}

QDomElement RzNode::toXml()
{
    // Elements are made in the node's document: the project's below a
    // project, else a fresh one. The node keeps that document until its next
    // call, so the element never outlives the document it was made in.
    m_xmlDocument = document();
    return toXml(m_xmlDocument);
}

QDomElement RzNode::toXml(QDomDocument &document)
{
    const QString cls = QString::fromUtf8(className());
    // A node without a class name falls back to the default tag, as an element cannot go without a
    // name.
    const QString tag = (s_classNameTags && !cls.isEmpty()) ? cls : s_defaultTag;
    QDomElement element = document.createElement(tag);
    QDomElement properties = document.createElement(QStringLiteral("properties"));
    element.appendChild(properties);

    setAttribute(properties, QStringLiteral("className"), cls);
    setAttribute(properties, QStringLiteral("name"), name());
    setAttribute(properties, QStringLiteral("owner"), ownerName());
    setAttribute(properties, QStringLiteral("index"), index());
    setAttribute(properties, QStringLiteral("nodeID"), nodeId());
    // The cast picks the qint64 overload; a plain int would convert equally well to double, qint64
    // and quint64, and the call would be ambiguous.
    setAttribute(properties, QStringLiteral("selected"), qint64(isSelected() ? 1 : 0));
    setAttribute(properties, QStringLiteral("version"), version());
    // An invalid date is left out, and readXml then keeps the date the node already has.
    if (m_creationDate.isValid())
        setAttribute(properties, QStringLiteral("creationDate"),
                     m_creationDate.toString(QLatin1String(kDateFormat)));

    // Runs after the common attributes are set and before the children are appended, so elements
    // added by an override stand ahead of the child nodes.
    writeProperties(element, properties);

    // Children are written into the same document as this element.
    const QList<RzNode *> list = m_children;
    for (RzNode *child : list)
        element.appendChild(child->toXml(document));
    return element;
}

// Reads this node's own fields; the child nodes are built by buildFromXml afterwards. False means
// the element was not usable.
bool RzNode::readXml(const QDomNode &node, RzNode *context)
{
    // The element is checked before anything changes, so a bad element
    // leaves the node and its children as they were.
    const QDomElement element = node.toElement();
    if (element.isNull())
        return false;
    const QDomElement properties = propertiesOf(element);
    if (properties.isNull())
        return false;

    // Without a context the node starts out empty. With one, the children it already has are kept.
    if (context == nullptr)
        clearChildren(QString());

    const qint64 savedId = m_nodeId;
    setClassName(attribute(properties, QStringLiteral("className")).toUtf8());
    RzNodeBase::m_name = attribute(properties, QStringLiteral("name"));
    setOwnerName(attribute(properties, QStringLiteral("owner")));
    m_index = attributeInt(properties, QStringLiteral("index"), -1);
    const qint64 id = attributeInt64(properties, QStringLiteral("nodeID"), 0);
    // Set directly rather than through setSelected, so reading sends no selectionChanged.
    m_selected = attributeInt(properties, QStringLiteral("selected"), 0) != 0;
    m_version = attribute(properties, QStringLiteral("version"));
    const QString date = attribute(properties, QStringLiteral("creationDate"));
    if (!date.isEmpty())
        m_creationDate = parseCreationDate(date);

    readProperties(node, properties);

    // An id of 0, which also stands for a missing or unreadable one, leaves the node with the id
    // it had. Being set after readProperties, the id here overrides any change made there.
    m_nodeId = id != 0 ? id : savedId;
    return true;
}

// A hook that buildFromXml calls once a node's fields and children are in place; children get
// their call before their parent.
void RzNode::loaded() {}

// Wraps the node in one outer element, which rootNodeElement steps through again on reading. The
// reader does not look at the outer element's name.
QDomDocument RzNode::createDocument(const QString &rootTag)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(rootTag.isEmpty() ? QStringLiteral("RzDocument") : rootTag);
    doc.appendChild(root);
    root.appendChild(toXml(doc));
    return doc;
}

bool RzNode::writeProperties(const QDomNode &, QDomElement &)
{
    return true;
}

bool RzNode::readProperties(const QDomNode &, const QDomElement &)
{
    return true;
}

void RzNode::setAttribute(QDomElement &element, const QString &name, const QString &value)
{
    element.setAttribute(name, value);
}

void RzNode::setAttribute(QDomElement &element, const QString &name, double value, qint64 precision)
{
    // A positive precision is a fixed number of decimals: 1.5 with precision 2 gives "1.50". It is
    // capped at 99 before it is narrowed to int.
    const QString text = precision <= 0 ? QString::number(value, 'g', -1)
                                        : QString::number(value, 'f', int(qMin<qint64>(precision, 99)));
    element.setAttribute(name, text);
}

void RzNode::setAttribute(QDomElement &element, const QString &name, qint64 value)
{
    element.setAttribute(name, QString::number(value, 10));
}

void RzNode::setAttribute(QDomElement &element, const QString &name, quint64 value)
{
    element.setAttribute(name, QString::number(value, 10));
}

// The default stands in for a missing attribute only; one that is present but empty gives the
// empty string.
QString RzNode::attribute(const QDomElement &element, const QString &name, const QString &defaultValue)
{
    return element.hasAttribute(name) ? element.attribute(name) : defaultValue;
}

double RzNode::attributeDouble(const QDomElement &element, const QString &name, double defaultValue)
{
    const QString text = attribute(element, name, QString::number(defaultValue, 'g', -1));
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

// A missing attribute gives the default, an unreadable one 0. The text must fit an int:
// "5000000000" gives 0 here, while attributeInt64 reads it in full.
qint64 RzNode::attributeInt(const QDomElement &element, const QString &name, qint64 defaultValue)
{
    const QString text = attribute(element, name, QString::number(defaultValue, 10));
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? qint64(value) : 0;
}

qint64 RzNode::attributeInt64(const QDomElement &element, const QString &name, qint64 defaultValue)
{
    const QString text = attribute(element, name, QString::number(defaultValue, 10));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// Equal means the same XML text, so the ids, the selection and the children with their order count
// too.
bool RzNode::isEqualTo(RzNode *other)
{
    if (other == nullptr)
        return false;
    QDomDocument mine;
    QDomDocument theirs;
    return elementText(toXml(mine)) == elementText(other->toXml(theirs));
}

// Copies over the children whose index is not present here; existing ones stay untouched. With
// indexes 1, 2 here and 2, 3 there, only 3 is added.
bool RzNode::mergeChildrenFrom(RzNode *other)
{
    if (other == nullptr)
        return false;
    const QList<RzNode *> list = other->children();
    for (RzNode *child : list) {
        if (childByIndex(child->index()) != nullptr)
            continue;
        QDomDocument doc;
        const QDomElement element = child->toXml(doc);
        RzNode *node = createNodeForClass(QString::fromUtf8(child->className()));
        // Stops at the first class that cannot be created; children merged before that stay.
        if (node == nullptr)
            return false;
        node->readXml(element, nullptr);
        addChild(node);
    }
    return true;
}

// The copy is built from XML, so it carries what toXml writes and nothing else. With a parent it
// is also added to that parent's children.
RzNode *RzNode::clone(RzNode *parent)
{
    QDomDocument doc;
    const QDomElement element = toXml(doc);
    RzNode *node = createFromXml(element, parent, nullptr);
    if (node != nullptr)
        node->m_source = this;
    return node;
}

// The factory for child nodes when this node serves as the context of a read. Null means the
// element is skipped.
RzNode *RzNode::createChild(const QDomElement &, const QString &)
{
    return nullptr;
}

bool RzNode::hasAttribute(const QDomElement &element, const QString &name)
{
    return element.hasAttribute(name);
}

QDomElement RzNode::rootNodeElement(const QDomDocument &document)
{
    const QDomElement root = document.documentElement();
    if (root.isNull())
        return QDomElement();
    // In this mode the tag is the node's class name, which is not known in advance, so the first
    // child is taken whatever it is called.
    if (s_classNameTags)
        return root.firstChild().toElement();
    return root.firstChildElement(s_defaultTag);
}

// A "properties" element fails this test because it has no "properties" child with a class name of
// its own. An element with the default tag passes on its tag alone; buildFromXml still refuses it
// if its properties are missing.
bool RzNode::isNodeElement(const QDomElement &element)
{
    if (element.isNull())
        return false;
    if (!s_classNameTags && element.tagName() == s_defaultTag)
        return true;
    return !propertiesOf(element).attribute(QStringLiteral("className")).isEmpty();
}

// The element itself is tried first. With the default tag the search then goes depth first through
// the node elements; with class-name tags it looks at the direct children only.
QDomElement RzNode::findNodeElement(const QDomElement &element, const QString &className)
{
    const QDomElement properties = propertiesOf(element);
    if (!properties.isNull() && properties.attribute(QStringLiteral("className")) == className)
        return element;
    if (!s_classNameTags) {
        for (QDomElement child = element.firstChildElement(s_defaultTag); !child.isNull();
             child = child.nextSiblingElement(s_defaultTag)) {
            const QDomElement found = findNodeElement(child, className);
            if (!found.isNull())
                return found;
        }
        return QDomElement();
    }
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (isNodeElement(child) && propertiesOf(child).attribute(QStringLiteral("className")) == className)
            return child;
    }
    return QDomElement();
}

QDomElement RzNode::findNodeElementInDocument(const QDomDocument &document, const QString &className)
{
    const QDomElement root = rootNodeElement(document);
    if (root.isNull())
        return QDomElement();
    return findNodeElement(root, className);
}

namespace {
// How deep node elements may nest in a document that is read: the reader
// descends once per level, so a deeper document is refused whole.
constexpr int kMaxNodeDepth = 256;
// How deep any elements may nest in a document's text: the DOM parser itself
// descends once per level, so deeper text is refused before it is parsed.
constexpr int kMaxElementDepth = 4 * kMaxNodeDepth;

// Whether the text's elements nest deeper than kMaxElementDepth. Text that is
// not well-formed is left to the DOM parser to refuse.
bool nestsTooDeep(const QByteArray &data)
{
    QXmlStreamReader reader(data);
    int depth = 0;
    // A syntax error also makes atEnd true, so malformed text ends the loop and counts as not too
    // deep.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // The limit is 4 * 256 = 1024: an element on level 1024 passes, one on level 1025 is
            // refused.
            if (++depth > kMaxElementDepth)
                return true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

// Parses the document text, refusing text nested deeper than the bound.
bool parseDocument(QDomDocument &doc, const QByteArray &data)
{
    if (nestsTooDeep(data)) {
        qWarning("RzNode: refused a document whose elements nest deeper than %d levels", kMaxElementDepth);
        return false;
    }
    return doc.setContent(data);
}

// The deepest nesting of node elements below and including the element, or
// kMaxNodeDepth + 1 as soon as that is passed. Walks without recursion.
int nodeDepth(const QDomElement &element)
{
    int deepest = 0;
    QVector<QPair<QDomElement, int>> pending;
    // The starting element counts as level 1, and its child nodes as level 2.
    pending.append(qMakePair(element, 1));
    while (!pending.isEmpty()) {
        const QPair<QDomElement, int> item = pending.takeLast();
        deepest = std::max(deepest, item.second);
        if (deepest > kMaxNodeDepth)
            return deepest;
        for (QDomElement child = item.first.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            // Counts just the elements buildFromXml would descend into, so the measured depth
            // matches its recursion.
            if (RzNode::isNodeElement(child))
                pending.append(qMakePair(child, item.second + 1));
        }
    }
    return deepest;
}
} // namespace

// Measures the whole subtree once, before any node is made; buildFromXml then recurses without
// measuring again.
RzNode *RzNode::createFromXml(const QDomElement &element, RzNode *parent, RzNode *context)
{
    if (nodeDepth(element) > kMaxNodeDepth) {
        qWarning("RzNode: refused a document whose nodes nest deeper than %d levels", kMaxNodeDepth);
        return nullptr;
    }
    return buildFromXml(element, parent, context);
}

RzNode *RzNode::buildFromXml(const QDomElement &element, RzNode *parent, RzNode *context)
{
    const QDomElement properties = propertiesOf(element);
    if (properties.isNull())
        return nullptr;
    const QString cls = properties.attribute(QStringLiteral("className"));
    if (cls.isEmpty())
        return nullptr;

    // A context makes the nodes through its createChild; without one the class name goes to
    // createNodeForClass.
    RzNode *node = context != nullptr ? context->createChild(element, cls) : createNodeForClass(cls);
    if (node == nullptr)
        return nullptr;
    // A node made by a context is linked to its parent too, unless the
    // context already placed it somewhere; otherwise it would be held by
    // no one.
    if (parent != nullptr && (context == nullptr || node->owner() == nullptr))
        parent->addChild(node);

    // Reading follows the linking, so the node can already reach its owner while it reads its
    // properties.
    node->readXml(element, context);

    const QStringList order = node->childClassOrder(true);
    if (order.isEmpty()) {
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            // A child that cannot be built is skipped, and its siblings are still read.
            if (isNodeElement(child))
                buildFromXml(child, node, context);
        }
    } else {
        // Children are built in class order, not document order, taking the first of each class.
        // With the order "A", "B" and a document holding B, A1, A2, A1 is built first and then B.
        for (const QString &childClass : order) {
            for (QDomElement child = element.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                if (isNodeElement(child) &&
                    propertiesOf(child).attribute(QStringLiteral("className")) == childClass) {
                    buildFromXml(child, node, nullptr);
                    break;
                }
            }
        }
    }
    node->loaded();
    return node;
}

RzNode *RzNode::createFromDocument(const QDomDocument &document, RzNode *context)
{
    const QDomElement root = rootNodeElement(document);
    if (root.isNull())
        return nullptr;
    return createFromXml(root, nullptr, context);
}

RzNode *RzNode::createFromDocument(const QDomDocument &document)
{
    return createFromDocument(document, nullptr);
}

// The warning is for text that fails to parse. A document that parses but holds no usable node
// gives null without a message.
RzNode *RzNode::createFromData(const QByteArray &data, RzNode *context, const QString &documentType,
                               bool showErrors)
{
    QDomDocument doc(documentType);
    if (!parseDocument(doc, data)) {
        if (showErrors)
            s_warningHook(
                QCoreApplication::translate("RzNode", "Load document error"),
                QCoreApplication::translate("RzNode", "Can't read this file, unknown document type."));
        return nullptr;
    }
    return createFromDocument(doc, context);
}

RzNode *RzNode::loadFromFile(const QString &fileName, RzNode *context, const QString &documentType,
                             bool showErrors, const char *title)
{
    QFile file(fileName);
    // A missing, unopenable or empty file gives null silently; showErrors matters only for content
    // that does not parse.
    if (fileName.isEmpty() || !file.exists() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray data = file.readAll();
    file.close();
    if (data.isEmpty())
        return nullptr;
    QDomDocument doc(documentType);
    if (!parseDocument(doc, data)) {
        if (showErrors)
            s_warningHook(
                QCoreApplication::translate("RzNode", title),
                QCoreApplication::translate("RzNode", "Can't read this file, unknown document type."));
        return nullptr;
    }
    return createFromDocument(doc, context);
}

RzNode *RzNode::loadDocument(const QString &fileName, RzNode *context, const QString &documentType,
                             bool showErrors)
{
    // QT_TR_NOOP marks the title for the translation tools, as loadFromFile translates it from a
    // variable where they cannot see the text.
    return loadFromFile(fileName, context, documentType, showErrors, QT_TR_NOOP("Load document error"));
}

RzNode *RzNode::loadProject(const QString &fileName, const QString &documentType, bool showErrors)
{
    return loadFromFile(fileName, nullptr, documentType, showErrors, QT_TR_NOOP("Load project error"));
}

RzNode *RzNode::replaceWithClone(RzNode *oldNode, RzNode *templateNode)
{
    if (oldNode == nullptr || templateNode == nullptr)
        return nullptr;
    RzNode *holder = oldNode->owner();
    // The copy is made before the old node is deleted, since the template may be that node or lie
    // below it. The copy joins the end of the holder's children, not the old node's place.
    RzNode *copy = templateNode->clone(holder);
    if (holder != nullptr)
        holder->deleteChild(oldNode);
    return copy;
}

// The base class knows no class names, so building through it without a context ends in null.
RzNode *RzNode::createNodeForClass(const QString &)
{
    return nullptr;
}

bool RzNode::saveToFile(const QString &fileName, const QString &rootTag)
{
    if (fileName.isEmpty())
        return false;
    const QByteArray text = createDocument(rootTag).toByteArray(1);
    if (text.isEmpty())
        return false;
    // Written beside the old file and renamed over it only when complete.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write shows only when the buffer reaches the disk, so flush first.
    if (file.write(text) != text.size() || !file.flush()) {
        // Drops the partial new file, so the existing file stays as it was.
        file.cancelWriting();
        return false;
    }
    // The rename happens here and can fail too, so its result is the result of the save.
    return file.commit();
}

bool RzNode::readFromDocument(const QDomDocument &document)
{
    const QDomElement root = rootNodeElement(document);
    if (root.isNull())
        return false;
    const QDomElement properties = propertiesOf(root);
    if (properties.isNull())
        return false;
    // A node takes over data of its own class only; a mismatch is found before anything is
    // changed.
    if (properties.attribute(QStringLiteral("className")).toUtf8() != className())
        return false;
    return readXml(root, nullptr);
}

// Takes over the children of the document's node; this node's own name, class and other fields
// stay as they are.
bool RzNode::replaceFromDocument(const QDomDocument &document)
{
    // The new tree is built in full before the old children go, so a document that cannot be read
    // leaves this node unchanged.
    RzNode *temporary = createFromDocument(document, nullptr);
    if (temporary == nullptr)
        return false;
    clearChildren(QString());
    m_children = temporary->m_children;
    // Only the owner link is changed, without addChild, so the children keep the creation dates
    // they were read with. The const view avoids copying the list, which is still shared with the
    // temporary node.
    for (RzNode *child : qAsConst(m_children))
        child->setOwner(this);
    // The temporary node has to give up the children before it is deleted, as they now belong to
    // this node.
    temporary->m_children.clear();
    temporary->QObject::setParent(nullptr);
    temporary->setOwnsChildren(false);
    delete temporary;
    return true;
}
