#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

class IGuiPanelItemHandler;
class QDomElement;
class QGuiValue;

// One "guiObject" of the skin: the images, flags and sizes that items naming
// it by its name are built with. File names are kept as written.
struct GuiObjectTemplate
{
    QString name;
    QString type;
    QString textColor;
    QString shadowColor;
    QString backgroundColor;
    QString align;
    qint64 width = 0;
    qint64 height = 0;
    qint64 frameCount = 0;
    qint64 width2 = 0;
    qint64 height2 = 0;
    qint64 handleXOffset = 0;
    qint64 handleYOffset = 0;
    bool frame = false;
    bool useAlpha = false;
    bool pushStyle = false;
    bool mouseDisabled = false;
    bool informStyle = false;
    bool horizontal = false;
    bool textEditing = true;
    bool mouseOpposite = false;
    QString file;
    QString secondFile;
};

// A panel of skinned controls built from one named "object" of the XML skin
// file: one widget per "item", placed by pixel, bound to its host's values
// and filtered by its host's conditions. Hidden until a build ends; its size
// is fixed to its children's bounding rectangle plus 4.
//
// The skin is outside input: a file that is not a regular file or resource,
// or is larger than 1 MiB, a document type declaration, ill-formed XML,
// nesting deeper than 32 or more than 4096 elements are refused with one
// warning line; numbers are clamped and long attribute values cut (one
// warning per build counts them); images that are missing, too large or not
// decodable are left out (the widget gets no image) with a warning each.
// GUI thread only.
class RzGuiPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxElements = 4096;
    static constexpr int kMaxAttributeChars = 1024;
    static constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;
    static constexpr int kMaxImageSide = 4096;

    explicit RzGuiPanel(IGuiPanelItemHandler *host, QWidget *parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());
    ~RzGuiPanel() override;

    // Reads the skin file (the first file ever read is kept in memory and
    // built from on every later request for it) and builds the named panel.
    virtual bool loadPanel(const QString &fileName, const QString &panelName);
    // Builds the named panel from the document in memory; true exactly when
    // an object of that name was found.
    virtual bool buildFromXml(const QByteArray &bytes, const QString &panelName);

    const QList<GuiObjectTemplate *> &templates() const { return m_templates; }

    // The cached skin file's name (empty until a file was read).
    static QString cachedFileName();
    // Tests only: forgets the cached file.
    static void clearFileCacheForTesting();

private:
    class Build;

    bool refuse(const QString &panelName, const QString &reason) const;
    void readTemplate(Build &build, const QDomElement &element);
    void buildItem(Build &build, const QDomElement &item);
    void buildPanKnob(QGuiValue *value, const QString &file, qint64 frameCount, int x, int y);
    bool buildFromTemplate(Build &build, const GuiObjectTemplate &t, const QDomElement &item, int x, int y);
    bool buildFromType(Build &build, const QString &type, const QDomElement &item, int x, int y);
    void finishBuild();

    IGuiPanelItemHandler *m_host = nullptr;
    QList<GuiObjectTemplate *> m_templates;
    QString m_sourceName;
};
