/*
 * Turns an XML skin description into the child widgets of one panel. The bytes come from a file,
 * from the one-file cache or directly from the caller, and pass size, depth and element-count
 * checks before a DOM is built. Templates are collected first, then the items of the named object
 * are walked; an item goes to the host, then to a template of that name, then to the built-in
 * types. A Build object travels through the whole run, reading attributes within limits and
 * counting what it had to change or skip. The file cache and the image verdicts are shared by all
 * panels of the process and are not locked, so builds belong on the GUI thread, as widgets do.
 */
#include "gui/RzGuiPanel.h"

#include "foundation/IGuiPanelItemHandler.h"
#include "foundation/QGuiValue.h"
#include "gui/QBackgroundLabel.h"
#include "gui/QDragButton.h"
#include "gui/QFlipButton.h"
#include "gui/QGuiDisabledOffOnButton.h"
#include "gui/QGuiFader.h"
#include "gui/QGuiFaderMeter.h"
#include "gui/QGuiKnob.h"
#include "gui/RzGuiPanKnob.h"
#include "gui/QGuiLabel.h"
#include "gui/QGuiMovie.h"
#include "gui/QGuiOnOffButton.h"
#include "gui/QGuiVuMeter.h"
#include "gui/RzFaderMeter.h"
#include "gui/RzXmlPayload.h"

#include <QColor>
#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSize>
#include <QXmlStreamReader>

namespace {
// The leading colon makes this a Qt resource path, so names that go through Build::file() end up
// in the branch of Build::image() that remembers its verdict.
const QString kImageFolder = QStringLiteral(":/images/orbelline/");

// One slot for the whole process. An empty name means the slot is free; name and contents are set
// and cleared together, because loadPanel() decides by the name alone whether the contents may be
// used.
QString g_cachedFileName;
QByteArray g_cachedContents;

// Resource images already checked and found sound (resources never change).
QHash<QString, bool> &checkedResourceImages()
{
    // Created on first use and kept until the process ends. The stored bool is true for a usable
    // image and false for one that failed, so failures are remembered as well.
    static QHash<QString, bool> checked;
    return checked;
}

// Why the bytes are refused before the DOM parse, or empty when they pass.
QString preCheck(const QByteArray &bytes)
{
    // A stream reader builds no tree, so a document that is too deep or too large is turned away
    // before QDomDocument allocates nodes for it.
    QXmlStreamReader reader(bytes);
    int depth = 0;
    int elements = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Entities are declared in a DTD, so refusing it also rules out entity expansion in the
        // later DOM parse.
        if (token == QXmlStreamReader::DTD)
            return QStringLiteral("a document type declaration is not accepted");
        if (token == QXmlStreamReader::StartElement) {
            // The root element counts as depth 1, so exactly kMaxDepth levels still pass and the
            // next one is refused. The depth falls again at each end tag, while the element count
            // only grows.
            if (++depth > RzGuiPanel::kMaxDepth)
                return QStringLiteral("elements nested deeper than %1").arg(RzGuiPanel::kMaxDepth);
            if (++elements > RzGuiPanel::kMaxElements)
                return QStringLiteral("more than %1 elements").arg(RzGuiPanel::kMaxElements);
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // atEnd() also becomes true on an error, so the loop ends the same way for a complete and for
    // a broken or truncated document. Only this check tells them apart.
    if (reader.hasError())
        return QStringLiteral("ill-formed XML at line %1, column %2: %3")
            .arg(reader.lineNumber())
            .arg(reader.columnNumber())
            .arg(reader.errorString());
    return QString();
}

// Every "element" below root at any depth, in document order.
QList<QDomElement> descendants(const QDomElement &root, const QString &tag)
{
    // Copies the nodes out, because a QDomNodeList is live and follows later changes to the
    // document. The root itself is not part of the result, even when it carries the same tag.
    QList<QDomElement> out;
    const QDomNodeList nodes = root.elementsByTagName(tag);
    out.reserve(nodes.size());
    for (int i = 0; i < nodes.size(); ++i)
        out.append(nodes.at(i).toElement());
    return out;
}

// Maps the three words exactly as written, in lower case. The flag tells an unknown or empty word
// from a real alignment, so callers can leave the label's own alignment alone. "center" centres on
// both axes, whereas "left" and "right" fix the horizontal one only.
Qt::Alignment alignmentOf(const QString &align, bool &known)
{
    known = true;
    if (align == QLatin1String("left"))
        return Qt::AlignLeft;
    if (align == QLatin1String("center"))
        return Qt::AlignCenter;
    if (align == QLatin1String("right"))
        return Qt::AlignRight;
    known = false;
    return Qt::Alignment();
}
} // namespace

// What one build tracks: the attribute reading with its clamps and cuts,
// and the counts its summary warning reports.
class RzGuiPanel::Build
{
public:
    // Names the limits clamp() applies. Count is the exception and passes through unlimited; it is
    // used for the frame counts read from numMaps.
    enum class Range { Position, Size, MeterValues, Count };

    Build(const QString &source, const QString &panel) : m_source(source), m_panel(panel) {}

    bool has(const QDomElement &e, const QString &name) const { return e.hasAttribute(name); }

    // The fallback stands in for a missing attribute only. An attribute that is present but empty
    // returns the empty text, so numMaps="" ends up as 0 in integer() although its fallback is
    // "1". Each reading of an overlong value adds one to the cut count.
    QString text(const QDomElement &e, const QString &name, const QString &fallback = QString())
    {
        if (!e.hasAttribute(name))
            return fallback;
        QString value = e.attribute(name);
        if (value.size() > kMaxAttributeChars) {
            value.truncate(kMaxAttributeChars);
            ++m_cut;
        }
        return value;
    }

    // Decimal integer; empty or not a number gives 0; then clamped.
    qint64 integer(const QDomElement &e, const QString &name, const QString &fallback, Range range)
    {
        // toLongLong() reports failure for text such as "12.5" and for numbers beyond 64 bits, so
        // both become 0 here and are not counted as clamped.
        bool ok = false;
        qint64 v = text(e, name, fallback).toLongLong(&ok);
        if (!ok)
            v = 0;
        return clamp(v, range);
    }

    // Both ends of a range are allowed values. With Position, 5000 becomes 2048 and -3000 becomes
    // -2048, each adding one to the clamp count; with Size, -5 becomes 0. The narrow limits also
    // let callers cast the result to int without loss.
    qint64 clamp(qint64 v, Range range)
    {
        qint64 lo = 0;
        qint64 hi = 0;
        switch (range) {
        case Range::Position:
            lo = -2048;
            hi = 2048;
            break;
        case Range::Size:
            hi = 2048;
            break;
        case Range::MeterValues:
            hi = 64;
            break;
        case Range::Count:
            return v;
        }
        if (v < lo || v > hi) {
            ++m_clamped;
            return v < lo ? lo : hi;
        }
        return v;
    }

    // A numeric switch: "1" or "7" is on, while "0", "-1", "true" and empty text are off.
    bool n(const QDomElement &e, const QString &name, const QString &fallback = QString())
    {
        bool ok = false;
        const qint64 v = text(e, name, fallback).toLongLong(&ok);
        return ok && v > 0;
    }
    // A word switch that is off unless the text is exactly "true", so "True" and "1" count as off.
    bool t(const QDomElement &e, const QString &name, const QString &fallback = QString())
    {
        return text(e, name, fallback) == QLatin1String("true");
    }
    // The opposite default of t(): a missing attribute or any other word counts as on, and only
    // "false" switches off.
    bool f(const QDomElement &e, const QString &name)
    {
        return text(e, name) != QLatin1String("false");
    }
    // An empty name stays empty instead of becoming the bare folder path, so image() can take it
    // as "no image wanted" and return without a warning.
    static QString file(const QString &name) { return name.isEmpty() ? QString() : kImageFolder + name; }

    // The image if it can be used, else empty with a warning naming the item.
    QString image(const QString &path, const QString &itemType)
    {
        if (path.isEmpty())
            return path;
        // Only verdicts on resources are stored. A path on disk is checked again each time, since
        // the file may have changed in between.
        const bool resource = path.startsWith(QLatin1Char(':'));
        if (resource) {
            // A resource that failed earlier is not opened again, but the warning is still given,
            // because it names the skin, panel and item of this build.
            const auto it = checkedResourceImages().constFind(path);
            if (it != checkedResourceImages().constEnd()) {
                if (!it.value())
                    warnImage(path, itemType, QStringLiteral("not usable (checked before)"));
                return it.value() ? path : QString();
            }
        }
        const QString why = imageProblem(path);
        if (resource)
            checkedResourceImages().insert(path, why.isEmpty());
        if (why.isEmpty())
            return path;
        warnImage(path, itemType, why);
        return QString();
    }

    // Called by buildItem() when neither building path knows the type, so a template of unknown
    // type counts once for each item that uses it and not at all when no item does.
    void countUnknown() { ++m_unknown; }

    // Gives one warning for the whole build instead of one for each altered value, and stays
    // silent when all three counts are zero.
    void summary() const
    {
        if (m_clamped || m_cut || m_unknown)
            qWarning("Skin %s, panel %s: %d numbers clamped, %d attribute values cut at %d characters, "
                     "%d items or templates of unknown type skipped",
                     qPrintable(m_source), qPrintable(m_panel), m_clamped, m_cut, kMaxAttributeChars,
                     m_unknown);
    }

private:
    // Returns the reason for a refusal, or empty text when the image passes. The cheap checks on
    // the file come first, so a directory, a device or an oversized file is never opened by the
    // image reader.
    static QString imageProblem(const QString &path)
    {
        const QFileInfo info(path);
        if (!info.exists())
            return QStringLiteral("missing");
        if (!info.isFile())
            return QStringLiteral("not a regular file");
        if (info.size() > kMaxImageBytes)
            return QStringLiteral("larger than %1 bytes").arg(kMaxImageBytes);
        QImageReader reader(path);
        if (!reader.canRead())
            return QStringLiteral("not decodable");
        // QImageReader::size() reports the dimensions without decoding the pixels, so an image
        // that declares huge sides is refused before memory is spent on it. A format that cannot
        // tell its size this way gives an invalid size and is reported as not decodable.
        const QSize size = reader.size();
        if (!size.isValid())
            return QStringLiteral("not decodable");
        if (size.width() > kMaxImageSide || size.height() > kMaxImageSide)
            return QStringLiteral("declares more than %1 x %1 pixels").arg(kMaxImageSide);
        return QString();
    }

    void warnImage(const QString &path, const QString &itemType, const QString &why) const
    {
        qWarning("Skin %s, panel %s: image %s of item %s: %s; built without image", qPrintable(m_source),
                 qPrintable(m_panel), qPrintable(path), qPrintable(itemType), qPrintable(why));
    }

    // Copies made when the build starts, used only to name the source and panel in warnings.
    QString m_source;
    QString m_panel;
    int m_clamped = 0;
    int m_cut = 0;
    int m_unknown = 0;
};

// The host may be null; it is kept as a plain pointer and not deleted here. Items with a condition
// other than "any" are then skipped, and widgets get no values from it.
RzGuiPanel::RzGuiPanel(IGuiPanelItemHandler *host, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_host(host)
{
    // Hiding explicitly keeps a parent's show() from showing the panel before it is built;
    // finishBuild() shows it once its size is known.
    hide();
}

// The templates are plain heap objects held by pointer and must be deleted here. The built widgets
// are children of the panel, so QWidget deletes them.
RzGuiPanel::~RzGuiPanel()
{
    qDeleteAll(m_templates);
}

// Empty until loadPanel() has read a first file within the size limit.
QString RzGuiPanel::cachedFileName()
{
    return g_cachedFileName;
}

// Frees the slot, so the next file that loadPanel() reads takes it. Without this, a changed file
// of the cached name would keep building from its old contents.
void RzGuiPanel::clearFileCacheForTesting()
{
    g_cachedFileName.clear();
    g_cachedContents.clear();
}

// Logs the reason and returns false, so that a caller can refuse and leave in one statement.
bool RzGuiPanel::refuse(const QString &panelName, const QString &reason) const
{
    qWarning("Skin %s, panel %s refused: %s", qPrintable(m_sourceName), qPrintable(panelName),
             qPrintable(reason));
    return false;
}

// Reads the skin, or takes it from the cache, and hands the bytes to buildFromXml(). The name is
// compared as text, so another spelling of the same path is not recognised as the cached file.
bool RzGuiPanel::loadPanel(const QString &fileName, const QString &panelName)
{
    m_sourceName = fileName;
    if (!g_cachedFileName.isEmpty() && fileName == g_cachedFileName)
        return buildFromXml(g_cachedContents, panelName);

    // Checked before opening: a FIFO or device would block or never end.
    const QFileInfo info(fileName);
    if (!info.exists())
        return refuse(panelName, QStringLiteral("the file does not exist"));
    if (!info.isFile())
        return refuse(panelName, QStringLiteral("not a regular file or resource"));
    if (info.size() > kMaxFileBytes)
        return refuse(panelName, QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(panelName, QStringLiteral("cannot be opened: %1").arg(file.errorString()));
    // Asks for one byte more than allowed: a file that grew after the size check, or whose
    // reported size was too small, then yields kMaxFileBytes + 1 bytes and is refused, while a
    // file of exactly the limit passes.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        return refuse(panelName, QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes));
    // The first file read takes the slot and keeps it, even if its build is refused afterwards.
    // Files with other names are read from disk on each call.
    if (g_cachedFileName.isEmpty()) {
        g_cachedFileName = fileName;
        g_cachedContents = bytes;
    }
    return buildFromXml(bytes, panelName);
}

// Runs all checks before touching the templates, so a refused document leaves the panel's
// templates and widgets as they were. Returns true only when an object of the given name was
// found; unknown items inside it do not change the result.
bool RzGuiPanel::buildFromXml(const QByteArray &bytes, const QString &panelName)
{
    if (m_sourceName.isEmpty())
        m_sourceName = QStringLiteral("(in memory)");
    if (bytes.isEmpty())
        return refuse(panelName, QStringLiteral("the document is empty"));
    // Repeats the size limit because bytes handed in directly have not passed through loadPanel().
    if (bytes.size() > kMaxFileBytes)
        return refuse(panelName, QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes));
    const QString problem = preCheck(bytes);
    if (!problem.isEmpty())
        return refuse(panelName, problem);
    QDomDocument document(QStringLiteral("panel"));
    if (!rzParseXmlPayload(bytes, false, document))
        return refuse(panelName, QStringLiteral("the document does not parse"));
    const QDomElement root = document.documentElement();
    if (root.isNull())
        return refuse(panelName, QStringLiteral("no root element"));
    // The RzGuiPanel element has to be a direct child of the root; a document whose root itself
    // has that name is refused unless it holds another one directly below.
    const QDomElement skin = root.firstChildElement(QStringLiteral("RzGuiPanel"));
    if (skin.isNull())
        return refuse(panelName, QStringLiteral("no RzGuiPanel element"));

    // The templates must be complete before the first item is built, since items look them up by
    // name. Those of an earlier build are deleted first, so names from different skins do not mix.
    Build build(m_sourceName, panelName);
    qDeleteAll(m_templates);
    m_templates.clear();
    for (const QDomElement &element : descendants(skin, QStringLiteral("guiObject")))
        readTemplate(build, element);

    bool found = false;
    for (const QDomElement &object : descendants(skin, QStringLiteral("object"))) {
        if (object.attribute(QStringLiteral("name")) != panelName)
            continue;
        found = true;
        for (const QDomElement &item : descendants(object, QStringLiteral("item")))
            buildItem(build, item);
        // Only the first object of that name counts; a later duplicate is ignored.
        break;
    }
    // Reached whether or not the object was found, so the panel is sized and shown even when the
    // call returns false.
    build.summary();
    finishBuild();
    return found;
}

// Stores what a template of each type needs and leaves the other fields at their defaults. A
// template of unknown type is kept too, with name and type only, so that its items are found by
// name and counted as unknown by buildItem().
void RzGuiPanel::readTemplate(Build &b, const QDomElement &e)
{
    auto *t = new GuiObjectTemplate;
    t->name = b.text(e, QStringLiteral("name"));
    t->type = b.text(e, QStringLiteral("type"));
    const QString &type = t->type;
    using R = Build::Range;
    if (type == QLatin1String("QGuiKnob")) {
        t->file = b.text(e, QStringLiteral("fileName"));
        t->useAlpha = b.n(e, QStringLiteral("useAlpha"));
        t->frameCount = b.integer(e, QStringLiteral("numMaps"), QStringLiteral("1"), R::Count);
    } else if (type == QLatin1String("QGuiFader")) {
        t->file = b.text(e, QStringLiteral("faderBack"));
        t->secondFile = b.text(e, QStringLiteral("faderHandle"));
    } else if (type == QLatin1String("RzGuiPanKnob")) {
        t->file = b.text(e, QStringLiteral("fileName"));
        t->frameCount = b.integer(e, QStringLiteral("numMaps"), QStringLiteral("1"), R::Count);
    } else if (type == QLatin1String("QGuiMovie")) {
        t->file = b.text(e, QStringLiteral("fileName"));
        t->frameCount = b.integer(e, QStringLiteral("numMaps"), QStringLiteral("1"), R::Count);
        t->horizontal = b.n(e, QStringLiteral("horizontal"), QStringLiteral("1"));
        t->mouseOpposite = b.n(e, QStringLiteral("mouseOpposite"), QStringLiteral("1"));
    } else if (type == QLatin1String("QGuiLabel") || type == QLatin1String("QBackgroundLabel")) {
        t->width = b.integer(e, QStringLiteral("width"), QStringLiteral("60"), R::Size);
        t->height = b.integer(e, QStringLiteral("height"), QStringLiteral("20"), R::Size);
        t->textColor = b.text(e, QStringLiteral("textColor"));
        t->shadowColor = b.text(e, QStringLiteral("shadowColor"));
        t->backgroundColor = b.text(e, QStringLiteral("backgroundColor"));
        t->frame = b.n(e, QStringLiteral("frame"));
        t->align = b.text(e, QStringLiteral("align"));
        if (type == QLatin1String("QGuiLabel"))
            t->textEditing = b.f(e, QStringLiteral("textEditEnabled"));
        t->file = b.text(e, QStringLiteral("fileName"));
    } else if (type == QLatin1String("QDragButton")) {
        t->file = b.text(e, QStringLiteral("fileName"));
    } else if (type == QLatin1String("QGuiOnOffButton")) {
        t->file = b.text(e, QStringLiteral("fileName"));
        t->pushStyle = b.t(e, QStringLiteral("pushStyle"));
        t->mouseDisabled = b.t(e, QStringLiteral("mouseDisabled"));
    } else if (type == QLatin1String("QGuiDisabledOffOnButton")) {
        t->file = b.text(e, QStringLiteral("fileName"));
        t->mouseDisabled = b.t(e, QStringLiteral("mouseDisabled"));
    } else if (type == QLatin1String("QFlipButton")) {
        t->file = b.text(e, QStringLiteral("fileName"));
        t->informStyle = b.t(e, QStringLiteral("informStyle"));
        t->mouseDisabled = b.t(e, QStringLiteral("mouseDisabled"));
    } else if (type == QLatin1String("RzFaderMeter")) {
        t->file = b.text(e, QStringLiteral("faderHandle"));
        t->secondFile = b.text(e, QStringLiteral("activeMeter"));
        // With no fallback, a missing attribute gives 0, which buildFromTemplate() passes on when
        // the item brings no value of its own either.
        t->width2 = b.integer(e, QStringLiteral("width2"), QString(), R::Size);
        t->height2 = b.integer(e, QStringLiteral("height2"), QString(), R::Size);
        t->handleXOffset = b.integer(e, QStringLiteral("handleXoffset"), QString(), R::Position);
        t->handleYOffset = b.integer(e, QStringLiteral("handleYoffset"), QString(), R::Position);
    }
    m_templates.append(t);
}

// Offers the item to the host first. If the host takes it, its condition is not evaluated here and
// nothing more is built for it.
void RzGuiPanel::buildItem(Build &b, const QDomElement &item)
{
    if (m_host && m_host->handleItem(item))
        return;
    const int x = int(b.integer(item, QStringLiteral("x"), QString(), Build::Range::Position));
    const int y = int(b.integer(item, QStringLiteral("y"), QString(), Build::Range::Position));
    // A missing condition means "any". An attribute that is present but empty does not, so it is
    // put to the host like any other condition, and without a host the item is skipped.
    const QString condition = b.text(item, QStringLiteral("condition"), QStringLiteral("any"));
    if (condition != QLatin1String("any") && (!m_host || !m_host->checkCondition(condition)))
        return;
    const QString type = b.text(item, QStringLiteral("type"));
    // The first template with a matching name wins, and it hides a built-in type of the same name.
    // If its type is unknown the item is only counted; the built-in types are not tried as a
    // second chance.
    for (const GuiObjectTemplate *t : qAsConst(m_templates)) {
        if (t->name == type) {
            if (!buildFromTemplate(b, *t, item, x, y))
                b.countUnknown();
            return;
        }
    }
    if (!buildFromType(b, type, item, x, y))
        b.countUnknown();
}

namespace {
// Bundles the borrowed host with the lookup of values, so that the builders need no null check of
// their own: without a host, value() returns null.
struct ItemContext
{
    IGuiPanelItemHandler *host;
    QString itemType;

    QGuiValue *value(const QString &name) const { return host ? host->getValue(name, 0) : nullptr; }
};

void setToolTipText(QWidget *w, const QString &text)
{
    if (text.isEmpty())
        return;
    // translate() takes the source text as UTF-8, so the skin's wording itself is the lookup key.
    // Where no translation is found it returns that wording unchanged. The byte array is a named
    // variable so that its data outlives the call.
    const QByteArray utf8 = text.toUtf8();
    w->setToolTip(QCoreApplication::translate("RzGuiPanel", utf8.constData()));
}

// A template because it serves several widget classes through their own setValue(). A null value
// leaves the widget unbound.
template <typename W>
void bind(W *w, QGuiValue *value)
{
    if (value)
        w->setValue(value);
}

// The setter is passed as a member pointer so that text, shadow and background colours share one
// rule: an empty name leaves the label's colour alone.
void setColour(const QString &name, QGuiLabel *label, void (QGuiLabel::*setter)(const QColor &))
{
    if (name.isEmpty())
        return;
    QColor colour;
    colour.setNamedColor(name);
    (label->*setter)(colour);
}

// A knob, fader or movie made, placed, bound and shown, whether its template
// or its own item describes it.
void buildKnob(QWidget *parent, QGuiValue *value, const QString &file, qint64 frames, bool useAlpha,
               const QString &toolTip, int x, int y)
{
    auto *w = new QGuiKnob(parent, value, file, frames, useAlpha, true);
    w->move(x, y);
    w->indicatorLine = false;
    w->update();
    setToolTipText(w, toolTip);
    w->show();
}

void buildFader(QWidget *parent, QGuiValue *value, const QString &back, const QString &handle,
                const QString &toolTip, int x, int y)
{
    auto *w = new QGuiFader(parent, back, handle, false, QPoint(0, 0), QRect());
    w->move(x, y);
    bind(w, value);
    setToolTipText(w, toolTip);
    w->show();
}

// mouseEnabled as the skin writes it: "false" turns the mouse off, "true" on,
// empty leaves it as the movie starts.
void buildMovie(QWidget *parent, QGuiValue *value, const QString &file, qint64 frames, bool horizontal,
                bool mouseOpposite, const QString &mouseEnabled, const QString &toolTip, int x, int y)
{
    auto *w = new QGuiMovie(parent, file, frames, horizontal, mouseOpposite);
    w->move(x, y);
    bind(w, value);
    // The attribute says "enabled" and the setter "disabled", hence the comparison with "false".
    // Any other text that is not empty, such as "no", leaves the mouse on.
    if (!mouseEnabled.isEmpty())
        w->setMouseDisabled(mouseEnabled == QLatin1String("false"));
    setToolTipText(w, toolTip);
    w->show();
}

// How a background label is laid out and coloured, whether its template or
// its own item says so.
struct LabelLook
{
    QString text;
    QSize size; // the label's fixed size; left free when not valid
    QString textColor;
    QString shadowColor;
    QString backgroundColor;
    QString align;
    bool frame = false;
};

// Shared by both building paths, which differ only in where the look comes from. The file has
// already been through Build::image(), so empty means that no image was given or that it was
// unusable.
void buildBackgroundLabel(QWidget *parent, const ItemContext &c, const QString &file, const LabelLook &look,
                          const QString &valueName, const QString &toolTip, int x, int y)
{
    auto *w = new QBackgroundLabel(parent, file);
    if (!file.isEmpty())
        w->setBoxOnly();
    w->setText(look.text);
    w->move(x, y);
    // A default QSize is invalid, which is how the item path says "no size given". The template
    // path always passes a valid size, 60 by 20 unless the template says otherwise.
    if (look.size.isValid())
        w->setFixedSize(look.size);
    w->show();
    setColour(look.textColor, w, &QGuiLabel::setTextColor);
    setColour(look.shadowColor, w, &QGuiLabel::setShadowColor);
    if (look.frame)
        w->showFrame(); // before the background colour, which clears the frame again
    setColour(look.backgroundColor, w, &QGuiLabel::setBackgroundColor);
    bool known = false;
    const Qt::Alignment alignment = alignmentOf(look.align, known);
    if (known)
        w->setAlignment(alignment);
    // The object name is set even when the host has no value of that name. When it has one, the
    // value's text replaces the text taken from the skin.
    if (!valueName.isEmpty() && c.host) {
        w->setObjectName(valueName);
        if (QGuiValue *v = c.value(valueName)) {
            w->setValue(v);
            w->setText(v->text());
        }
    }
    setToolTipText(w, toolTip);
}
} // namespace

// The template supplies the look, and the item supplies position, value, tool tip and a few
// overrides. Returns false without creating a widget when the template's type is not known here.
bool RzGuiPanel::buildFromTemplate(Build &b, const GuiObjectTemplate &t, const QDomElement &item, int x, int y)
{
    const ItemContext c{m_host, t.name};
    const QString valueName = b.text(item, QStringLiteral("value"));
    const QString toolTip = b.text(item, QStringLiteral("toolTip"));
    // Checked once for all types. For an RzFaderMeter template this is the handle image, and the
    // second file is the meter image.
    const QString file = b.image(Build::file(t.file), t.name);
    const QString &type = t.type;

    if (type == QLatin1String("QGuiKnob")) {
        buildKnob(this, c.value(valueName), file, t.frameCount, t.useAlpha, toolTip, x, y);
        return true;
    }
    if (type == QLatin1String("QGuiFader")) {
        const QString handle = b.image(Build::file(t.secondFile), t.name);
        buildFader(this, c.value(valueName), file, handle, toolTip, x, y);
        return true;
    }
    if (type == QLatin1String("RzGuiPanKnob")) {
        buildPanKnob(c.value(valueName), file, t.frameCount, x, y);
        return true;
    }
    if (type == QLatin1String("QGuiMovie")) {
        buildMovie(this, c.value(valueName), file, t.frameCount, t.horizontal, t.mouseOpposite,
                   b.text(item, QStringLiteral("mouseEnabled")), toolTip, x, y);
        return true;
    }
    if (type == QLatin1String("QGuiLabel")) {
        auto *w = new QGuiLabel(this, true);
        w->setText(b.text(item, QStringLiteral("text")));
        w->setFitText(false);
        w->move(x, y);
        w->setTextEditEnabled(t.textEditing);
        bool ok = false;
        qint64 width = b.text(item, QStringLiteral("width")).toLongLong(&ok);
        // Widths below 4, missing ones and text that is not a number fall back to the template:
        // with a template width of 60, "3" gives 60, "80" gives 80 and "5000" is clamped to 2048.
        // The height follows the same rule.
        width = ok && width >= 4 ? b.clamp(width, Build::Range::Size) : t.width;
        qint64 height = b.text(item, QStringLiteral("height")).toLongLong(&ok);
        height = ok && height >= 4 ? b.clamp(height, Build::Range::Size) : t.height;
        w->setFixedSize(int(width), int(height));
        w->show();
        setColour(t.textColor, w, &QGuiLabel::setTextColor);
        setColour(t.shadowColor, w, &QGuiLabel::setShadowColor);
        setColour(t.backgroundColor, w, &QGuiLabel::setBackgroundColor);
        if (t.frame)
            w->showFrame();
        bool known = false;
        const Qt::Alignment alignment = alignmentOf(t.align, known);
        if (known)
            w->setAlignment(alignment);
        if (!file.isEmpty())
            w->setPixmap(file);
        // Three outcomes: "true" and "false" set the mode, and a missing attribute or any other
        // word leaves the label's own setting.
        const QString adjust = b.text(item, QStringLiteral("adjustFontSize"));
        if (adjust == QLatin1String("true"))
            w->setShrinkFont(true);
        else if (adjust == QLatin1String("false"))
            w->setShrinkFont(false);
        if (!valueName.isEmpty() && m_host) {
            if (QGuiValue *v = c.value(valueName)) {
                w->setValue(v);
                w->setText(v->text());
            }
        }
        // The item's own fileName goes to image() as written, without the image folder in front,
        // and is set after the template's pixmap.
        const QString own = b.image(b.text(item, QStringLiteral("fileName")), t.name);
        if (!own.isEmpty())
            w->setPixmap(own);
        setToolTipText(w, toolTip);
        return true;
    }
    if (type == QLatin1String("QBackgroundLabel")) {
        LabelLook look;
        look.text = b.text(item, QStringLiteral("text"));
        look.size = QSize(int(t.width), int(t.height));
        look.textColor = t.textColor;
        look.shadowColor = t.shadowColor;
        look.backgroundColor = t.backgroundColor;
        look.align = t.align;
        look.frame = t.frame;
        buildBackgroundLabel(this, c, file, look, valueName, toolTip, x, y);
        return true;
    }
    if (type == QLatin1String("QGuiOnOffButton") || type == QLatin1String("QGuiDisabledOffOnButton")) {
        QGuiOnOffButton *w = type == QLatin1String("QGuiOnOffButton")
                                 ? new QGuiOnOffButton(this, file, t.pushStyle, true)
                                 : new QGuiDisabledOffOnButton(this, file);
        w->move(x, y);
        w->show();
        bind(w, c.value(valueName));
        w->setEnabled(!t.mouseDisabled);
        setToolTipText(w, toolTip);
        return true;
    }
    if (type == QLatin1String("QFlipButton")) {
        auto *w = new QFlipButton(this, file, t.informStyle);
        w->move(x, y);
        w->show();
        bind(w, c.value(valueName));
        w->setEnabled(!t.mouseDisabled);
        w->setObjectName(valueName);
        setToolTipText(w, toolTip);
        return true;
    }
    if (type == QLatin1String("QDragButton")) {
        // The value goes in through the constructor, so there is no bind() here. mouseDisabled is
        // read from the item, because readTemplate() keeps only the file name for this type.
        auto *w = new QDragButton(this, file, c.value(valueName));
        w->move(x, y);
        w->show();
        if (b.t(item, QStringLiteral("mouseDisabled")))
            w->setEnabled(false);
        setToolTipText(w, toolTip);
        return true;
    }
    if (type == QLatin1String("RzFaderMeter")) {
        using R = Build::Range;
        qint64 w2 = b.integer(item, QStringLiteral("width2"), QString(), R::Size);
        qint64 h2 = b.integer(item, QStringLiteral("height2"), QString(), R::Size);
        qint64 hx = b.integer(item, QStringLiteral("handleXoffset"), QString(), R::Position);
        qint64 hy = b.integer(item, QStringLiteral("handleYoffset"), QString(), R::Position);
        // Zero stands for "not given". With a template handleXoffset of 5, an item with 8 uses 8,
        // while an item with 0 or without the attribute uses 5.
        if (w2 == 0)
            w2 = t.width2;
        if (h2 == 0)
            h2 = t.height2;
        if (hx == 0)
            hx = t.handleXOffset;
        if (hy == 0)
            hy = t.handleYOffset;
        // Both sides must be positive for a rectangle to be passed: 30 by 12 gives one, 30 by 0
        // gives a null QRect.
        const QRect handleRect = w2 > 0 && h2 > 0 ? QRect(0, 0, int(w2), int(h2)) : QRect();
        const QString meter = b.image(Build::file(t.secondFile), t.name);
        QGuiValue *faderValue = c.value(b.text(item, QStringLiteral("faderValue")));
        QGuiValue *meterValue = c.value(b.text(item, QStringLiteral("meterValue")));
        auto *w = new RzFaderMeter(this, faderValue, meterValue, file, meter, hx, hy, handleRect);
        // Not shown explicitly: Qt shows a child that was not explicitly hidden along with its
        // parent, which here happens when finishBuild() shows the hidden panel.
        w->move(x, y);
        return true;
    }
    return false;
}

// Builds an item that names a widget class directly, reading from the item what a template would
// otherwise supply. The set of types differs from the template path: QGuiVuMeter and
// QGuiFaderMeter exist only here, while QFlipButton, QDragButton and QGuiDisabledOffOnButton need
// a template.
bool RzGuiPanel::buildFromType(Build &b, const QString &type, const QDomElement &item, int x, int y)
{
    using R = Build::Range;
    const ItemContext c{m_host, type};
    const QString valueName = b.text(item, QStringLiteral("value"));
    const QString toolTip = b.text(item, QStringLiteral("toolTip"));
    // Reads the attribute, puts the image folder in front and checks the result, so the builders
    // below receive either a usable path or empty text.
    auto image = [&](const QString &attribute) {
        return b.image(Build::file(b.text(item, attribute)), type);
    };

    if (type == QLatin1String("QGuiKnob")) {
        const bool useAlpha = b.n(item, QStringLiteral("useAlpha"));
        const qint64 frames = b.integer(item, QStringLiteral("numMaps"), QStringLiteral("1"), R::Count);
        buildKnob(this, c.value(valueName), image(QStringLiteral("fileName")), frames, useAlpha, toolTip, x, y);
        return true;
    }
    if (type == QLatin1String("QGuiFader")) {
        const QString back = image(QStringLiteral("faderBack"));
        const QString handle = image(QStringLiteral("faderHandle"));
        buildFader(this, c.value(valueName), back, handle, toolTip, x, y);
        return true;
    }
    if (type == QLatin1String("RzGuiPanKnob")) {
        const qint64 frames = b.integer(item, QStringLiteral("numMaps"), QStringLiteral("1"), R::Count);
        buildPanKnob(c.value(valueName), image(QStringLiteral("fileName")), frames, x, y);
        return true;
    }
    if (type == QLatin1String("QGuiVuMeter")) {
        const QString back = image(QStringLiteral("back"));
        const QString vu = image(QStringLiteral("vu"));
        auto *w = new QGuiVuMeter(this, back, vu);
        w->move(x, y);
        if (!valueName.isEmpty())
            bind(w, c.value(valueName));
        setToolTipText(w, toolTip);
        w->show();
        return true;
    }
    if (type == QLatin1String("QGuiFaderMeter")) {
        const QString back = image(QStringLiteral("faderBack"));
        const QString handle = image(QStringLiteral("faderHandle"));
        const QString meter = image(QStringLiteral("meter"));
        const qint64 segments = b.integer(item, QStringLiteral("numMeterSegments"), QStringLiteral("1"), R::Size);
        // Limited to 64, and the same count goes to the host and to the widget: "100" asks for 64
        // meter values. Without a host the list stays empty while the count is still passed.
        const qint64 count = b.integer(item, QStringLiteral("numMeterValues"), QStringLiteral("1"), R::MeterValues);
        const bool horizontal = b.text(item, QStringLiteral("orientation")) == QLatin1String("horizontal");
        const qint64 margin = b.integer(item, QStringLiteral("margin"), QString(), R::Position);
        const qint64 vuX = b.integer(item, QStringLiteral("vuXoffset"), QString(), R::Position);
        const qint64 vuY = b.integer(item, QStringLiteral("vuYoffset"), QString(), R::Position);
        const bool guiMeter = b.t(item, QStringLiteral("useGuiMeter"), QStringLiteral("false"));
        QGuiValue *value = c.value(valueName);
        // When the host has no value, a private one is made so that the constructor gets a value
        // in either case. It can be given its parent only after the widget exists.
        QGuiValue *own = value ? nullptr : new QGuiValue(0);
        const QList<QGuiValue *> meters = m_host ? m_host->getMeterValues(valueName, int(count))
                                                 : QList<QGuiValue *>();
        auto *w = new QGuiFaderMeter(this, back, handle, meter, segments, value ? value : own, meters, count,
                                     horizontal, margin, vuX, vuY, guiMeter);
        if (own)
            own->setParent(w); // freed with the fader-meter that shows it
        w->move(x, y);
        setToolTipText(w, toolTip);
        w->show();
        return true;
    }
    if (type == QLatin1String("QGuiOnOffButton")) {
        auto *w = new QGuiOnOffButton(this, image(QStringLiteral("fileName")), b.t(item, QStringLiteral("pushStyle")),
                                      true);
        w->move(x, y);
        w->show();
        bind(w, c.value(valueName));
        if (b.t(item, QStringLiteral("mouseDisabled")))
            w->setEnabled(false);
        setToolTipText(w, toolTip);
        return true;
    }
    if (type == QLatin1String("QGuiLabel")) {
        auto *w = new QGuiLabel(this, true);
        w->setText(b.text(item, QStringLiteral("text")));
        w->move(x, y);
        // The default here is 20 by 20, unlike the 60 by 20 of a label template.
        w->setFixedSize(int(b.integer(item, QStringLiteral("width"), QStringLiteral("20"), R::Size)),
                        int(b.integer(item, QStringLiteral("height"), QStringLiteral("20"), R::Size)));
        w->show();
        setColour(b.text(item, QStringLiteral("textColor")), w, &QGuiLabel::setTextColor);
        setColour(b.text(item, QStringLiteral("shadowColor")), w, &QGuiLabel::setShadowColor);
        setColour(b.text(item, QStringLiteral("backgroundColor")), w, &QGuiLabel::setBackgroundColor);
        if (b.t(item, QStringLiteral("frame")))
            w->showFrame();
        if (!b.f(item, QStringLiteral("textEditEnabled")))
            w->setTextEditEnabled(false);
        if (!valueName.isEmpty() && m_host) {
            if (QGuiValue *v = c.value(valueName)) {
                w->setValue(v);
                v->setText(w->text());
            }
        }
        setToolTipText(w, toolTip);
        return true;
    }
    if (type == QLatin1String("QGuiMovie")) {
        const QString file = image(QStringLiteral("fileName"));
        const qint64 frames = b.integer(item, QStringLiteral("numMaps"), QStringLiteral("1"), R::Count);
        const bool horizontal = b.n(item, QStringLiteral("horizontal"), QStringLiteral("1"));
        const bool mouseOpposite = b.n(item, QStringLiteral("mouseOpposite"), QStringLiteral("1"));
        buildMovie(this, c.value(valueName), file, frames, horizontal, mouseOpposite,
                   b.text(item, QStringLiteral("mouseEnabled")), toolTip, x, y);
        return true;
    }
    if (type == QLatin1String("QBackgroundLabel")) {
        const QString file = image(QStringLiteral("fileName"));
        LabelLook look;
        look.text = b.text(item, QStringLiteral("text"));
        const qint64 width = b.integer(item, QStringLiteral("width"), QStringLiteral("0"), R::Size);
        const qint64 height = b.integer(item, QStringLiteral("height"), QStringLiteral("0"), R::Size);
        // The size is fixed only when both sides are positive. With a width of 80 and no height
        // the QSize stays invalid, and the label keeps its free size.
        if (width > 0 && height > 0)
            look.size = QSize(int(width), int(height));
        look.textColor = b.text(item, QStringLiteral("textColor"));
        look.shadowColor = b.text(item, QStringLiteral("shadowColor"));
        look.frame = b.n(item, QStringLiteral("frame"));
        look.backgroundColor = b.text(item, QStringLiteral("backgroundColor"));
        look.align = b.text(item, QStringLiteral("align"));
        buildBackgroundLabel(this, c, file, look, valueName, toolTip, x, y);
        return true;
    }
    if (type == QLatin1String("RzFaderMeter")) {
        const qint64 w2 = b.integer(item, QStringLiteral("width2"), QString(), R::Size);
        const qint64 h2 = b.integer(item, QStringLiteral("height2"), QString(), R::Size);
        const QRect handleRect = w2 > 0 && h2 > 0 ? QRect(0, 0, int(w2), int(h2)) : QRect();
        // Both image names are used as written here, without Build::file(), so the skin has to
        // give a complete path for them.
        const QString handle = b.image(b.text(item, QStringLiteral("faderHandle")), type);
        const QString meter = b.image(b.text(item, QStringLiteral("activeMeter")), type);
        const qint64 hx = b.integer(item, QStringLiteral("handleXoffset"), QString(), R::Position);
        const qint64 hy = b.integer(item, QStringLiteral("handleYoffset"), QString(), R::Position);
        QGuiValue *faderValue = c.value(b.text(item, QStringLiteral("faderValue")));
        QGuiValue *meterValue = c.value(b.text(item, QStringLiteral("meterValue")));
        auto *w = new RzFaderMeter(this, faderValue, meterValue, handle, meter, hx, hy, handleRect);
        w->move(x, y);
        return true;
    }
    return false;
}

// Takes the union of the child widgets' geometries, so it has to run after the last item has been
// placed. A union of 100 by 40 gives a panel of 104 by 44, and a panel without widgets becomes 4
// by 4.
void RzGuiPanel::finishBuild()
{
    QRect bounds;
    for (QObject *child : children()) {
        // Children that are not widgets are skipped by the cast, and child windows are left out
        // because their geometry is not relative to the panel.
        auto *w = qobject_cast<QWidget *>(child);
        if (w && !w->isWindow())
            bounds = bounds.united(w->geometry());
    }
    setFixedSize(bounds.width() + 4, bounds.height() + 4);
    show();
}

// Used by both building paths. It takes no tool tip text from the item; the knob's value tool tip
// is switched on instead.
void RzGuiPanel::buildPanKnob(QGuiValue *value, const QString &file, qint64 frameCount, int x, int y)
{
    // White is made transparent; the frames lie side by side.
    auto *w = new RzGuiPanKnob(this, value, file, frameCount, false, false);
    w->setTitle(QStringLiteral("Pan"));
    w->indicatorLine = false;
    w->update();
    w->move(x, y);
    w->linear = false;
    w->horizontal = false;
    // Also the step count of the position text: 200 steps give 100 on each side of the centre, so
    // 0.25 reads "L50", 0.5 reads "C" and 1.0 reads plain "R". Changing it changes these numbers.
    w->pixelsPerRange = 200;
    w->enableValueToolTip(true);
    w->show();
}
