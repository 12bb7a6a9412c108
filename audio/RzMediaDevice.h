#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class RzBus;
class RzBusNode;
class RzObject;

enum MediaType : uint32_t {
    kMediaAudio = 1,
    kMediaVideo = 3,
};

// The part shared by every device the user can pick (the audio device node,
// the camera): a name, a label, a media type and the owned bus records, each
// a group of channels that a process can open as a bus. A record's pin name
// is the device name, ": " and the record name. Main thread only.
class RzMediaDevice
{
public:
    RzMediaDevice(const QString &name, uint32_t mediaType);
    virtual ~RzMediaDevice();

    RzMediaDevice(const RzMediaDevice &) = delete;
    RzMediaDevice &operator=(const RzMediaDevice &) = delete;

    // Drops everything up to and including the first ": " when it occurs
    // after the first character; changes the given text and returns it.
    static QString stripPrefix(QString &name);

    virtual QString name() const;
    virtual void setName(const QString &name);
    virtual QString label() const;
    virtual uint32_t mediaType() const;
    virtual QStringList inputBusNames() const;
    virtual QStringList outputBusNames() const;
    virtual RzBus *openInputBus(const QString &busName);
    virtual RzBus *openOutputBus(const QString &busName);
    virtual void closeBus(RzBus *bus);
    virtual RzBusNode *findBusByOwner(const RzObject *object) const;
    // Type 0 matches either direction; with strip a full pin name is accepted.
    virtual RzBusNode *findBusByName(const QString &name, uint32_t type, bool strip) const;
    virtual QList<RzBusNode *> buses() const;
    virtual RzBusNode *addBus(const QString &name, uint32_t type);
    virtual void removeBus(RzBusNode *bus);
    // Type 0 removes every record.
    virtual void removeBuses(uint32_t type);
    // A copy with every ':' replaced by a blank.
    virtual QString sanitiseName(const QString &name) const;

protected:
    void setLabel(const QString &label) { m_label = label; }

private:
    QStringList busNames(uint32_t type) const;

    QString m_name;
    QString m_label;
    QList<RzBusNode *> m_buses;
    uint32_t m_mediaType;
};
