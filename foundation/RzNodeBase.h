/*
 * Holds a node's identifying values in protected fields behind virtual accessors and declares the
 * calls that carry properties to and from XML. Construction draws the id from a counter shared by
 * the whole process. Writing and reading attributes are pure virtual, so a subclass must supply
 * both directions, while the two document calls have empty defaults.
 */
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QString>

#include <atomic>

// Identity of a node (name, owner name, version, sibling index, process-wide
// id, selection) and the attribute interface its XML form is written with.
class RzNodeBase
{
public:
    RzNodeBase();
    virtual ~RzNodeBase();

    // A copy would carry its source's id, and two nodes would then share one.
    RzNodeBase(const RzNodeBase &) = delete;
    RzNodeBase &operator=(const RzNodeBase &) = delete;

    virtual qint64 nodeId() const { return m_nodeId; }
    virtual void setVersion(const QString &version) { m_version = version; }
    virtual QString version() const { return m_version; }
    virtual void setName(const QString &name) { m_name = name; }
    virtual QString name() const { return m_name; }
    virtual void setOwnerName(const QString &ownerName) { m_ownerName = ownerName; }
    virtual QString ownerName() const { return m_ownerName; }
    // Stores the number as given, without checking it against any list of siblings.
    virtual void setIndex(qint64 index) { m_index = index; }
    virtual qint64 index() const { return m_index; }
    virtual bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected) { m_selected = selected; }

    virtual bool writeProperties(const QDomNode &node, QDomElement &properties) = 0;
    virtual void setAttribute(QDomElement &element, const QString &name, const QString &value) = 0;
    virtual void setAttribute(QDomElement &element, const QString &name, double value, qint64 precision) = 0;
    // A plain int fits the signed and unsigned overloads equally well, so callers must pass a real
    // qint64 or quint64 to avoid an ambiguous call.
    virtual void setAttribute(QDomElement &element, const QString &name, qint64 value) = 0;
    virtual void setAttribute(QDomElement &element, const QString &name, quint64 value) = 0;
    virtual bool readProperties(const QDomNode &node, const QDomElement &properties) = 0;
    virtual QString attribute(const QDomElement &element, const QString &name,
                              const QString &defaultValue = QString()) = 0;
    virtual double attributeDouble(const QDomElement &element, const QString &name, double defaultValue) = 0;
    virtual qint64 attributeInt(const QDomElement &element, const QString &name, qint64 defaultValue) = 0;
    virtual qint64 attributeInt64(const QDomElement &element, const QString &name, qint64 defaultValue) = 0;
    virtual QDomDocument createDocument(const QString &rootTag);
    virtual QDomDocument document();

    // The id the next constructed node takes.
    static qint64 nextNodeId();
    // Moving the counter back hands out ids again: with nodes 1 to 5 alive, setting 3 gives the
    // next three nodes 3, 4 and 5.
    static void setNextNodeId(qint64 id);

protected:
    QString m_version;
    QString m_name;
    QString m_ownerName;
    qint64 m_index;
    qint64 m_nodeId;
    bool m_selected;

private:
    // Atomic, so nodes built on several threads at once still draw different ids.
    static std::atomic<qint64> s_nextNodeId;
};
