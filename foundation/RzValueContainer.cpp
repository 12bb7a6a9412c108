/*
 * Keeps a node's list of QGuiValue objects, stores their numbers as XML attributes and opens an
 * editor panel for them. The create functions fill the list that lookup, writing, reading and
 * comparing walk through. Writing and reading agree on the attribute through attributeName(), and
 * the owning node converts the numbers. The panel comes from a factory shared by all containers,
 * which must be installed before openEditor() can show anything.
 */
#include "foundation/RzValueContainer.h"

#include "foundation/IRzSkinPanelFactory.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzNode.h"

namespace {

// Not deleted here, so whoever installs a factory keeps it alive while it is set.
IRzSkinPanelFactory *s_panelFactory = nullptr;

// The text form in which values are written (six significant digits).
QString storedText(double value)
{
    // Comparing in this form ignores differences that six digits cannot hold: 0.1234567 and
    // 0.1234571 both give 0.123457.
    return QString::number(value, 'g', 6);
}

bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.');
}

} // namespace

QString RzValueContainer::attributeName(const QString &valueName)
{
    QString name = valueName;
    for (QChar &c : name) {
        if (!isNameChar(c))
            c = QLatin1Char('_');
    }
    // An XML name may not begin with a digit, "-" or ".". Examples: "Gain 1/2" becomes "Gain_1_2",
    // "3band" becomes "_3band" and an empty name "_". Names that differ only in replaced
    // characters share one attribute, so "A B" and "A_B" must not meet in one container.
    if (name.isEmpty() || !isNameStart(name.at(0)))
        name.prepend(QLatin1Char('_'));
    return name;
}

// The attribute that holds the value in the element: the well-formed name, or
// the value's own name as earlier versions wrote it; null when neither is there.
static QString storedAttribute(const QDomElement &properties, const QString &valueName)
{
    const QString name = RzValueContainer::attributeName(valueName);
    if (properties.hasAttribute(name))
        return name;
    if (properties.hasAttribute(valueName))
        return valueName;
    return QString();
}

RzValueContainer::RzValueContainer(RzNode *owner) : m_owner(owner), m_useLocalSkin(false) {}

RzValueContainer::~RzValueContainer()
{
    deleteValues();
    closeEditor();
}

// Returns the first match. The create functions do not refuse duplicates, so a second value of the
// same name is out of reach here.
QGuiValue *RzValueContainer::getValue(const QString &name, qint32)
{
    for (QGuiValue *v : qAsConst(m_values)) {
        if (v->name() == name)
            return v;
    }
    return nullptr;
}

QGuiValue *RzValueContainer::createValue(const QString &name, quint64 id, double defaultValue, bool enabled,
                                         bool flag)
{
    auto *v = new QGuiValue(id, nullptr);
    v->setName(name);
    v->setTitle(name);
    v->setValue(defaultValue); // before the owner listens: it never hears the initial number
    v->setDefaultValue(defaultValue);
    v->setEnabled(enabled);
    v->setSpareFlag(flag);
    v->attach(m_owner, id);
    m_values.append(v);
    return v;
}

QGuiValue *RzValueContainer::createValue(const QString &name, quint64 id, double defaultValue, bool enabled)
{
    return createValue(name, id, defaultValue, enabled, false);
}

QGuiValue *RzValueContainer::createValue(const QString &name, const QString &title, const QString &group,
                                         quint64 id, double defaultValue, bool enabled, bool flag)
{
    QGuiValue *v = createValue(name, id, defaultValue, enabled, flag);
    // Replaces the title that the shorter overload took from the name. Title and group are set
    // with the owner already attached.
    v->setTitle(title);
    v->setGroup(group);
    return v;
}

QGuiValue *RzValueContainer::createTextValue(const QString &name, quint64 id, const QString &text,
                                             double defaultValue, bool enabled)
{
    auto *v = new QGuiValue(id, nullptr);
    v->setName(name);
    v->setTitle(name);
    v->setValue(defaultValue);
    v->setDefaultValue(defaultValue);
    v->setEnabled(enabled);
    v->setText(text);
    // Attached last, as in createValue(), so that number and text are in place before the owner is
    // connected.
    v->attach(m_owner, id);
    m_values.append(v);
    return v;
}

QGuiValue *RzValueContainer::createTextValue(int, const QString &name, quint64 id, const QString &text,
                                             double defaultValue, bool enabled)
{
    return createTextValue(name, id, text, defaultValue, enabled);
}

QGuiValue *RzValueContainer::getValueById(quint64 id) const
{
    for (QGuiValue *v : m_values) {
        if (v->id() == id)
            return v;
    }
    return nullptr;
}

QList<QGuiValue *> RzValueContainer::values() const
{
    return m_values;
}

void RzValueContainer::deleteValues()
{
    // Walks a copy because the member list shrinks in the loop. Each value leaves the list before
    // it is deleted, so a lookup made meanwhile cannot return a dying value.
    const QList<QGuiValue *> list = m_values;
    for (QGuiValue *v : list) {
        m_values.removeAll(v);
        delete v;
    }
}

bool RzValueContainer::writeProperties(const QDomNode &, QDomElement &properties)
{
    if (m_owner == nullptr)
        return true;
    for (QGuiValue *v : qAsConst(m_values)) {
        if (v->isPersistent())
            m_owner->setAttribute(properties, attributeName(v->name()), v->value(), qint64(0));
    }
    return true;
}

bool RzValueContainer::readProperties(const QDomNode &, const QDomElement &properties)
{
    if (m_owner == nullptr)
        return true;
    // A copy, so that a value added in reaction to setValue() does not disturb the loop.
    const QList<QGuiValue *> list = m_values;
    for (QGuiValue *v : list) {
        // A value the element does not mention keeps its number.
        const QString name = storedAttribute(properties, v->name());
        if (name.isNull())
            continue;
        v->setValue(m_owner->attributeDouble(properties, name, 0.0));
    }
    return true;
}

bool RzValueContainer::equalsStored(const QDomNode &, const QDomElement &properties)
{
    if (m_owner == nullptr)
        return true;
    for (QGuiValue *v : qAsConst(m_values)) {
        const QString name = storedAttribute(properties, v->name());
        // An absent attribute counts as equal, in step with readProperties(), which would leave
        // such a value as it is.
        if (name.isNull())
            continue;
        const double stored = m_owner->attributeDouble(properties, name, 0.0);
        if (storedText(stored) != storedText(v->value()))
            return false;
    }
    return true;
}

void RzValueContainer::showEditor()
{
    // Stays empty for a local skin, which makes openEditor() use the owner's name: a node called
    // Mixer gets Mixer.xml.
    QString skinFile;
    if (!m_useLocalSkin)
        skinFile = QStringLiteral(":/images/orbelline/") + QStringLiteral("DuolaneVovovuriz") +
                   QStringLiteral(".xml");
    openEditor(skinFile);
}

// An empty skinFile is filled in for the caller too, as it is passed by reference.
void RzValueContainer::openEditor(QString &skinFile)
{
    if (m_owner == nullptr)
        return;
    const QString ownerName = m_owner->name();
    if (skinFile.isEmpty())
        skinFile = ownerName + QStringLiteral(".xml");
    // Closed before the factory is asked, so a container has at most one panel; the old one goes
    // even when no new one can be made.
    closeEditor();
    if (s_panelFactory == nullptr)
        return;
    QWidget *panel = s_panelFactory->createPanel(this);
    if (panel == nullptr)
        return;
    m_editor = panel;
    // The owner's name is tried before its class name, so a panel for one particular node wins
    // over the general one. When neither loads, the panel is deleted without having been shown.
    if (!s_panelFactory->loadPanel(panel, skinFile, ownerName) &&
        !s_panelFactory->loadPanel(panel, skinFile, QString::fromUtf8(m_owner->className()))) {
        m_editor.clear();
        delete panel;
        return;
    }
    // The panel asks this container while it lives; closing it deletes it,
    // so no closed panel outlives the container it asks.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(ownerName);
    panel->show();
}

bool RzValueContainer::useLocalSkin() const
{
    return m_useLocalSkin;
}

void RzValueContainer::setUseLocalSkin(bool on)
{
    m_useLocalSkin = on;
}

void RzValueContainer::closeEditor()
{
    if (m_editor)
        m_editor->close();
    // Cleared at once, since a widget deleted on close may live on until the event loop runs;
    // editor() must not hand it out in that time.
    m_editor.clear();
}

QWidget *RzValueContainer::editor() const
{
    return m_editor.data();
}

void RzValueContainer::setSkinPanelFactory(IRzSkinPanelFactory *factory)
{
    s_panelFactory = factory;
}

IRzSkinPanelFactory *RzValueContainer::skinPanelFactory()
{
    return s_panelFactory;
}
