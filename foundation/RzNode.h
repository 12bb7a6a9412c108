#pragma once

#include "foundation/RzNodeBase.h"
#include "foundation/RzObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QGuiValue;

// A named engine object that can hold an ordered list of child nodes (owned
// by default: unlinking a child releases it) and a guarded link to the node
// holding it. Writes itself and its subtree as XML and reads its properties
// back; only the loaders make child nodes from XML.
class RzNode : public QObject, public RzObject, public RzNodeBase
{
    Q_OBJECT

public:
    RzNode(const QString &className, RzNode *owner = nullptr, RzObject *parent = nullptr);
    ~RzNode() override;

    // The node's name and its RzObject parent; the QObject ones stay reachable qualified.
    using RzNodeBase::name;
    using RzNodeBase::setName;
    using RzObject::parent;
    using RzObject::setParent;

    void setSelected(bool selected) override;
    virtual void setSelectedRecursive(bool selected);
    virtual void setCreationDate(const QDateTime &date);
    virtual void setCreationDateRecursive(const QDateTime &date);
    virtual QDateTime creationDate() const;
    virtual QStringList childOwnerNames() const;
    virtual QStringList allOwnerNames() const;
    virtual QDomElement toXml();
    virtual QDomElement toXml(QDomDocument &document);
    virtual bool readXml(const QDomNode &node, RzNode *context);
    virtual void loaded();
    QDomDocument createDocument(const QString &rootTag) override;
    bool writeProperties(const QDomNode &node, QDomElement &properties) override;
    void setAttribute(QDomElement &element, const QString &name, const QString &value) override;
    void setAttribute(QDomElement &element, const QString &name, double value, qint64 precision) override;
    void setAttribute(QDomElement &element, const QString &name, qint64 value) override;
    void setAttribute(QDomElement &element, const QString &name, quint64 value) override;
    bool readProperties(const QDomNode &node, const QDomElement &properties) override;
    QString attribute(const QDomElement &element, const QString &name,
                      const QString &defaultValue = QString()) override;
    double attributeDouble(const QDomElement &element, const QString &name, double defaultValue) override;
    qint64 attributeInt(const QDomElement &element, const QString &name, qint64 defaultValue) override;
    qint64 attributeInt64(const QDomElement &element, const QString &name, qint64 defaultValue) override;
    virtual void setOwnsChildren(bool owns);
    virtual qint64 childCount() const;
    virtual qint64 descendantCount() const;
    virtual qint64 countChildrenOfClass(const QString &className) const;
    virtual void addChild(RzNode *child);
    virtual void insertChild(RzNode *child, RzNode *before);
    virtual void deleteChild(RzNode *child);
    virtual void removeChild(RzNode *child);
    virtual void childAboutToBeRemoved(RzNode *child);
    virtual void clearChildren(const QString &className = QString());
    virtual bool isEqualTo(RzNode *other);
    virtual bool mergeChildrenFrom(RzNode *other);
    virtual RzNode *clone(RzNode *parent);
    virtual RzNode *source() const;
    virtual void setOwner(RzNode *owner);
    virtual RzNode *owner() const;
    virtual RzNode *root();
    virtual RzNode *ancestorOfType(const QString &typeName) const;
    virtual RzNode *firstChildOfClass(const QString &className) const;
    virtual RzNode *childByName(const QString &name) const;
    virtual RzNode *childByOwnerName(const QString &ownerName) const;
    virtual RzNode *childByIndex(qint64 index) const;
    virtual QList<RzNode *> children() const;
    virtual QList<RzNode *> childrenOfClass(const QString &className, bool recursive = false) const;
    virtual QList<RzNode *> childrenOfType(const QString &typeName) const;
    virtual QString rootName();
    virtual QString rootOwnerName();
    QDomDocument document() override;
    virtual QStringList childClassOrder(bool reading) const;
    virtual QStringList childNames(const QString &className = QString()) const;
    virtual RzNode *createChild(const QDomElement &element, const QString &className);

    bool ownsChildren() const { return m_ownsChildren; }

    // Writes createDocument(rootTag) to the file; the old file stays when writing fails.
    bool saveToFile(const QString &fileName, const QString &rootTag);
    bool readFromDocument(const QDomDocument &document);
    bool replaceFromDocument(const QDomDocument &document);

    static void setClassNameTags(bool on);
    static bool classNameTags();
    static void setDefaultTagName(const QString &tag);
    static QString defaultTagName();

    static bool hasAttribute(const QDomElement &element, const QString &name);
    static QDomElement rootNodeElement(const QDomDocument &document);
    static bool isNodeElement(const QDomElement &element);
    static QDomElement findNodeElement(const QDomElement &element, const QString &className);
    static QDomElement findNodeElementInDocument(const QDomDocument &document, const QString &className);
    // Builds the node of the element and its children; null (and a log line)
    // when the element's nodes nest deeper than 256 levels.
    static RzNode *createFromXml(const QDomElement &element, RzNode *parent, RzNode *context);
    static RzNode *createFromDocument(const QDomDocument &document, RzNode *context);
    static RzNode *createFromDocument(const QDomDocument &document);
    static RzNode *createFromData(const QByteArray &data, RzNode *context, const QString &documentType,
                                  bool showErrors);
    static RzNode *loadDocument(const QString &fileName, RzNode *context, const QString &documentType,
                                bool showErrors);
    static RzNode *loadProject(const QString &fileName, const QString &documentType, bool showErrors);
    static RzNode *replaceWithClone(RzNode *oldNode, RzNode *templateNode);

    // Makes a node by class name; no class is known, so it answers null.
    static RzNode *createNodeForClass(const QString &className);

    // Shows a load error to the user; replaceable so that tests and headless
    // runs need no modal box. The default shows a warning box with OK.
    using WarningHook = void (*)(const QString &title, const QString &text);
    static void setWarningHook(WarningHook hook);

signals:
    void selectionChanged();

public slots:
    virtual void valueChanged(QGuiValue *value);

private:
    static RzNode *buildFromXml(const QDomElement &element, RzNode *parent, RzNode *context);
    bool classMatches(const QString &className) const;
    void unlinkChild(RzNode *child, bool deleteSubtree);
    void takeFromPreviousOwner(RzNode *child);
    bool prepareChild(RzNode *child);
    static RzNode *loadFromFile(const QString &fileName, RzNode *context, const QString &documentType,
                                bool showErrors, const char *title);

    QList<RzNode *> m_children;
    QDateTime m_creationDate;
    QPointer<RzNode> m_owner;
    QPointer<RzNode> m_source;
    bool m_ownsChildren;
    QDomDocument m_xmlDocument;
};
