#pragma once

#include "audio/IRzAudioSource.h"
#include "audio/RzBus.h"
#include "foundation/RzPerformanceDisplayer.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>

class RzAudioBuffer;
class RzAudioPort;
class RzAudioSys;
class RzMediaDevice;
class RzPinNode;
class RzAudioProcess;

// Something that collects active processes: an active process announces
// itself to its owner and withdraws when it becomes inactive or leaves.
class IRzAudioProcessOwner
{
public:
    virtual void processAnnounced(RzAudioProcess *process) = 0;
    virtual void processWithdrawn(RzAudioProcess *process) = 0;

protected:
    ~IRzAudioProcessOwner() = default;
};

// A node of the pull-driven processing graph: one output block, one input
// port listing source processes, and an insert chain. Once per audio cycle a
// consumer asks it for its block (process); it then pulls its sources, copies
// the block of the first one with a signal and adds the others (converting
// layouts), runs its inserts and its own step, and answers whether its block
// carries a signal. A process runs at most once per cycle, however many
// consumers ask.
//
// Graph changes run on the main thread under the changed process's lock,
// which keeps passes out: a pass marks itself running and then checks the
// lock; lock counts up and then waits for a running pass to end (at most
// 500 ms). A pass allocates nothing, takes no lock and logs nothing.
class RzAudioProcess : public RzBus, public IPerformanceMeasurement, public IRzAudioSource
{
    Q_OBJECT

public:
    explicit RzAudioProcess(RzMediaDevice *ownerDevice = nullptr, RzObject *parent = nullptr);
    ~RzAudioProcess() override;

    using RzNode::owner;
    using RzNodeBase::index;

    // Node XML form: "iD", "x", "y" and "busType".
    bool writeProperties(const QDomNode &node, QDomElement &properties) override;
    bool readProperties(const QDomNode &node, const QDomElement &properties) override;

    // The node name and the load-meter label.
    void setName(const QString &name) override;

    // Admits a pass: false when locked, disabled or already run in this cycle.
    virtual bool beginProcess();          // audio thread
    virtual bool endProcess(bool result); // audio thread
    // Produces this cycle's block; answers whether it carries a signal.
    virtual bool process(); // audio thread
    // Clears the block, mixes the sources of the first port, runs the inserts.
    virtual bool processInputs(); // audio thread
    virtual void checkAudioSettings();
    virtual void bufferSizeChanged();
    virtual int64_t bufferSize() const; // audio thread
    virtual void sampleRateChanged();
    // A line about the audio device for the program's log (main thread).
    virtual void audioDeviceNotice(const QString &line) { (void)line; }
    virtual double sampleRate() const; // audio thread
    virtual void setBufferSize(int32_t frames);
    // Keeps passes out. Answers false when a running pass did not end within
    // 500 ms (the lock is held nonetheless).
    virtual bool lock();
    virtual void unlock();
    virtual bool repeatedInCycle() const; // audio thread
    virtual void setDisabled(bool disabled);
    virtual void threadWork();
    // For a pin of an input bus, the samples of the block channel the pin maps.
    virtual float *pinBuffer(const RzPinNode *pin) const; // audio thread

    bool connectSource(RzAudioProcess *source, bool adoptBusType = false, int port = 0) override;
    bool disconnectSource(RzAudioProcess *source, int port = -1) override;
    void disconnectAllSources(int port = -1) override;
    int sourceCount(int port = -1) const override;
    QList<RzAudioProcess *> sourcesOfPort(int port) const override;
    bool isSource(RzAudioProcess *process) const override;
    void forgetSource(RzAudioProcess *process) override;
    void consumerDetached(RzAudioProcess *consumer) override;
    void setDeleteSourcesOnDisconnect(bool on) override;
    void setOwnsInserts(bool on) override;

    virtual void insertInsert(RzAudioProcess *process, int index);
    virtual void removeInsert(RzAudioProcess *process, bool deleteIt);
    virtual void removeInsertAt(int index, bool deleteIt);
    virtual void removeAllInserts(bool deleteThem);
    virtual void setBusType(uint32_t type);
    // Widens the block to the widest source (sources first); never narrows.
    virtual void adaptBusType();
    virtual int64_t channelCount() const; // audio thread
    virtual int64_t totalSourceChannels() const;
    virtual void setAuxFlag1(bool on);
    virtual void setAuxFlag2(bool on);
    virtual bool auxFlag1() const;
    virtual bool auxFlag2() const;
    virtual void setProcessOwner(IRzAudioProcessOwner *owner);
    virtual void clearProcessOwner();
    virtual IRzAudioProcessOwner *processOwner() const;
    virtual void setActive(bool active);
    virtual void hook1() {}
    virtual void hook2() {}
    virtual void hook3() {}
    virtual void hook4() {}
    virtual void hook5() {}
    virtual int64_t x() const;
    virtual void setX(int64_t x);
    virtual int64_t y() const;
    virtual void setY(int64_t y);
    virtual bool auxFlag3() const;
    virtual bool alwaysFalse() const;
    virtual bool auxFlag3Again() const;
    virtual QList<RzAudioPort *> ports() const;
    virtual void rebuildInsertChain();

    // Locks for good (waiting, without a time limit, for a running pass to
    // end), takes the process out of every consumer's sources and every
    // insert chain, leaves the audio system, detaches the sources and frees
    // the ports and the block. Runs once. release() and RzObject::destroy()
    // run it before any destructor, so no pass can reach a process whose
    // subclass part is being destroyed; the destructor runs it too, for a
    // process deleted directly (which is safe only while no pass runs).
    void teardown();

    RzAudioBuffer *buffer() const { return m_buffer; } // audio thread
    uint32_t busType() const;
    void clearBuffer();                               // audio thread
    float **channels() const;                         // audio thread
    float *channel(int64_t index) const;              // audio thread
    void copyBufferFrom(const RzAudioProcess *other); // audio thread
    bool swapInserts(int first, int second);
    bool findInsert(const RzAudioProcess *process, int *index) const;

    bool hasSignal() const { return m_hasSignal.load(std::memory_order_relaxed); } // audio thread
    bool isProcessing() const { return m_processing.load(); }
    int64_t lockCount() const { return m_lockCount.load(); }
    int64_t lastCycle() const { return m_lastCycle.load(std::memory_order_relaxed); }
    bool isTornDown() const { return m_tornDown; }
    bool isDisabled() const { return m_disabled.load(std::memory_order_relaxed); }
    bool isActive() const { return m_active; }
    int64_t iD() const { return m_iD; }
    void setID(int64_t id) { m_iD = id; }
    RzAudioSys *audioSys() const { return m_audioSys; }
    QList<RzAudioProcess *> inserts() const { return m_inserts; }

signals:
    void sourceAddedSignal(RzAudioProcess *consumer, RzAudioProcess *source);
    void sourceRemovedSignal(RzAudioProcess *consumer, RzAudioProcess *source);
    void processNameChanged(RzAudioProcess *process);

protected:
    // Pulls the insert chain when there is one and it is not running; its
    // last block replaces this block. Answers the chain's signal, or signal
    // when there is no chain.
    bool runInsertChain(bool signal);                                                // audio thread
    void setHasSignal(bool on) { m_hasSignal.store(on, std::memory_order_relaxed); } // audio thread

    void prepareForDeletion() override;

private:
    bool disconnectFromPort(RzAudioProcess *source, int port);
    // Like lock(), but waits for a running pass however long it takes.
    void lockUntilIdle();
    // Removes this process from the sources and insert chains of every
    // process of the audio system, each under that process's lock.
    void withdrawFromGraph();

    QList<RzAudioProcess *> m_inserts;
    QList<RzAudioPort *> m_ports;
    double m_sampleRate = 0.0;
    std::atomic<int64_t> m_lastCycle{-1};
    std::atomic<int64_t> m_lockCount{0};
    int64_t m_seenBufferSize = 0;
    int64_t m_x = 0;
    int64_t m_y = 0;
    int64_t m_iD = 0;
    std::atomic<int32_t> m_bufferSize{0};
    std::atomic<RzAudioProcess *> m_lastInsert{nullptr};
    IRzAudioProcessOwner *m_owner = nullptr;
    RzAudioBuffer *m_buffer = nullptr;
    RzAudioSys *m_audioSys = nullptr;
    bool m_insertPassRunning = false;
    bool m_deleteSourcesOnDisconnect = false;
    bool m_ownsInserts = true;
    std::atomic<bool> m_hasSignal{false};
    std::atomic<bool> m_repeatedInCycle{false};
    // Sequentially consistent, paired with m_lockCount: a pass sets it and
    // then reads the lock count; lock counts up and then reads it.
    std::atomic<bool> m_processing{false};
    std::atomic<bool> m_disabled{false};
    bool m_auxFlag1 = false;
    bool m_auxFlag2 = false;
    bool m_auxFlag3 = false;
    bool m_active = false;
    bool m_adapting = false;
    bool m_resizing = false;
    bool m_tornDown = false;

    static std::atomic<int64_t> s_processCounter;
    static RzAudioProcess *s_tearingDown;
};
