#pragma once

#include "foundation/IGuiPanelItemHandler.h"
#include "foundation/IRzValueContainer.h"

#include <QDomElement>
#include <QDomNode>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class IRzSkinPanelFactory;
class QGuiValue;
class RzNode;

// Owner side of a set of named values: makes them, finds them by name or id,
// deletes them with itself, writes the persistent ones into the owner's XML
// properties and reads them back, and can open a skin editor for the owner.
class RzValueContainer : public IGuiPanelItemHandler, public IRzValueContainer
{
public:
    explicit RzValueContainer(RzNode *owner);
    ~RzValueContainer() override;

    RzValueContainer(const RzValueContainer &) = delete;
    RzValueContainer &operator=(const RzValueContainer &) = delete;

    QGuiValue *getValue(const QString &name, qint32 index = 0) override;
    virtual bool writeProperties(const QDomNode &node, QDomElement &properties);
    virtual bool readProperties(const QDomNode &node, const QDomElement &properties);
    QGuiValue *createValue(const QString &name, quint64 id, double defaultValue, bool enabled) override;
    QGuiValue *createTextValue(int unused, const QString &name, quint64 id, const QString &text,
                               double defaultValue, bool enabled) override;
    QGuiValue *createValue(const QString &name, const QString &title, const QString &group, quint64 id,
                           double defaultValue, bool enabled, bool flag) override;
    QGuiValue *createValue(const QString &name, quint64 id, double defaultValue, bool enabled,
                           bool flag) override;
    QGuiValue *createTextValue(const QString &name, quint64 id, const QString &text, double defaultValue,
                               bool enabled) override;
    // audio thread (look-up only; the list changes on the main thread alone)
    virtual QGuiValue *getValueById(quint64 id) const;
    virtual QList<QGuiValue *> values() const;
    virtual void deleteValues();
    virtual void showEditor();
    // An empty name becomes the owner's name with ".xml" and is handed back.
    virtual void openEditor(QString &skinFile);
    virtual bool useLocalSkin() const;
    virtual void setUseLocalSkin(bool on);
    virtual void closeEditor();
    // The open editor panel, or null.
    virtual QWidget *editor() const;

    // Whether reading the properties element would leave every value as it is.
    bool equalsStored(const QDomNode &node, const QDomElement &properties);

    RzNode *owner() const { return m_owner; }

    // The attribute a value is saved under: its name with every character
    // that an XML name cannot hold (a space, for one) written as '_', and a
    // '_' in front when the name does not start as an XML name must.
    // Reading also takes an attribute under the value's own name.
    static QString attributeName(const QString &valueName);

    // Registered by the widget library; null means no editor can be opened.
    static void setSkinPanelFactory(IRzSkinPanelFactory *factory);
    static IRzSkinPanelFactory *skinPanelFactory();

private:
    QList<QGuiValue *> m_values;
    RzNode *m_owner;
    QPointer<QWidget> m_editor;
    bool m_useLocalSkin;
};
