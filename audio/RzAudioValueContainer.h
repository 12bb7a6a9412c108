#pragma once

#include "audio/RzAudioProcess.h"
#include "foundation/RzValueContainer.h"

#include <QPointer>

class RzMediaDevice;

// An audio process with named values: the base of every process that has
// parameters. The process owns its values, so each change reaches its
// valueChanged slot; the values are saved and restored with the process's
// own attributes. Look-ups can be handed to another container (the
// delegate), which then hides this container's own values.
class RzAudioValueContainer : public RzAudioProcess, public RzValueContainer
{
    Q_OBJECT

public:
    RzAudioValueContainer(RzMediaDevice *ownerDevice, RzObject *parent);
    ~RzAudioValueContainer() override;

    virtual void setValueDelegate(RzAudioValueContainer *delegate);
    // The delegate, or null when none is set or it no longer lives.
    virtual RzAudioValueContainer *valueDelegate() const;

    QGuiValue *getValueById(quint64 id) const override;
    QList<QGuiValue *> values() const override;
    QGuiValue *getValue(const QString &name, qint32 index = 0) override;

    // The process attributes, then one attribute per persistent value.
    bool writeProperties(const QDomNode &node, QDomElement &properties) override;
    // The process attributes, then every value found in the element.
    bool readProperties(const QDomNode &node, const QDomElement &properties) override;

private:
    QPointer<RzAudioValueContainer> m_delegate;
};
