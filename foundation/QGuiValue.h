#pragma once

#include "foundation/RzObject.h"

#include <QDomDocument>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

// The drag document (filled before a drag starts) and the drop document
// (the payload of a drop) of one value; the value only keeps them.
class QGuiValueDocuments
{
public:
    QDomDocument dragDocument() const { return m_dragDocument; }
    void setDragDocument(const QDomDocument &document) { m_dragDocument = document; }
    QDomDocument dropDocument() const { return m_dropDocument; }
    void setDropDocument(const QDomDocument &document) { m_dropDocument = document; }

private:
    QDomDocument m_dragDocument;
    QDomDocument m_dropDocument;
};

// A named number (0..1 by convention, never clamped) with a display text,
// edit brackets, enabled state and lock. A leader passes its changes on to
// its followers. Owners hear changes through their valueChanged(QGuiValue*)
// slot; receivers in other threads get them queued.
class QGuiValue : public QObject, public RzObject
{
    Q_OBJECT

public:
    explicit QGuiValue(quint64 id, QObject *parent = nullptr);
    ~QGuiValue() override;

    // The value's name and its Qt parent; the RzObject ones stay reachable qualified.
    using QObject::parent;
    using QObject::setParent;

    // audio thread (also any other thread): a relaxed read of the number
    virtual double value() const { return m_value.load(std::memory_order_relaxed); }
    // audio thread: the number limited to 0..1
    virtual double clampedValue() const;
    virtual void toggle();
    virtual quint64 id() const { return m_id; }
    virtual void setId(quint64 id) { m_id = id; }
    virtual void setText(const QString &text);
    virtual QString text() const { return m_text; }
    virtual void addListener(QObject *receiver);
    virtual void attach(QObject *receiver, quint64 id);
    // Refuses a link that would let a value lead itself (directly or through others).
    virtual void addLeader(QGuiValue *leader);
    virtual void removeLeader(QGuiValue *leader);
    virtual void startEdit();
    virtual void endEdit();
    virtual void addFollower(QGuiValue *follower);
    virtual void removeFollower(QGuiValue *follower);

    void forceValue(double value);
    void setValueFromString(const QString &text);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    double defaultValue() const { return m_defaultValue; }
    void setDefaultValue(double value) { m_defaultValue = value; }
    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QString group() const { return m_group; }
    void setGroup(const QString &group) { m_group = group; }
    bool isEditing() const { return m_editing; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isPersistent() const { return m_persistent; }
    void setPersistent(bool persistent) { m_persistent = persistent; }
    bool isLocked() const { return m_locked; }
    void setLocked(bool locked);
    bool spareFlag() const { return m_spareFlag; }
    void setSpareFlag(bool flag) { m_spareFlag = flag; }
    QGuiValueDocuments *documents() const { return m_documents; }

    QList<QGuiValue *> followers() const { return m_followers; }
    QList<QGuiValue *> leaders() const { return m_leaders; }

signals:
    void valueChangedSignal(QGuiValue *value);
    void startEditSignal(QGuiValue *value);
    void endEditSignal(QGuiValue *value);
    void textChangedSignal(QGuiValue *value);
    void valueChangedEnabled(bool enabled);
    void lockedStateChanged(bool locked);

public slots:
    virtual void setValue(double value);

private:
    // Whether 'target' is this value or follows it, directly or through others.
    bool leads(const QGuiValue *target) const;

    std::atomic<double> m_value;
    double m_defaultValue;
    QList<QGuiValue *> m_followers;
    QList<QGuiValue *> m_leaders;
    QString m_name;
    QString m_text;
    QString m_title;
    QString m_group;
    quint64 m_id;
    QGuiValueDocuments *m_documents;
    bool m_editing;
    bool m_enabled;
    bool m_persistent;
    bool m_locked;
    bool m_spareFlag;
};

Q_DECLARE_METATYPE(QGuiValue *)
