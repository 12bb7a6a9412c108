/*
 * Holds one number and spreads its changes in two ways: by signal to listeners, and by direct
 * calls to followers, which pass them on to their own followers. Text, edit brackets and the
 * enabled state travel the same way; the lock does not. Leader and follower lists are kept on both
 * sides of a link, and links that would close a circle are refused, because the passing on has no
 * other end condition.
 */
#include "foundation/QGuiValue.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QPointer>

#include <cmath>

QGuiValue::QGuiValue(quint64 id, QObject *parent)
    : QObject(parent), RzObject(nullptr), m_value(0.0), m_defaultValue(0.0), m_id(id),
      m_documents(new QGuiValueDocuments), m_editing(false), m_enabled(true), m_persistent(true),
      m_locked(false), m_spareFlag(false)
{
    // Signals carrying a QGuiValue* can be queued to another thread only once the pointer type is
    // registered; the static makes this happen once.
    static const int registered = qRegisterMetaType<QGuiValue *>("QGuiValue*");
    Q_UNUSED(registered);
    setClassName("QGuiValue");
}

QGuiValue::~QGuiValue()
{
    delete m_documents;
    m_documents = nullptr;
    // removeLeader calls back into removeFollower on this value and shrinks m_followers, so the
    // loop runs over a copy.
    const QList<QGuiValue *> followers = m_followers;
    for (QGuiValue *f : followers)
        f->removeLeader(this);
    const QList<QGuiValue *> leaders = m_leaders;
    for (QGuiValue *l : leaders)
        l->removeFollower(this);
}

double QGuiValue::clampedValue() const
{
    // The number is read once, so a store from another thread between the tests cannot slip an
    // out-of-range result through. NaN fails both tests and is returned as it is.
    const double v = value();
    if (v < 0.0)
        return 0.0;
    if (v > 1.0)
        return 1.0;
    return v;
}

void QGuiValue::toggle()
{
    // Any number other than 0 counts as on: 0.3 becomes 0, and the next call gives 1.
    setValue(value() == 0.0 ? 1.0 : 0.0);
}

void QGuiValue::setValue(double v)
{
    // A locked value also stops the change for its followers; forceValue is the way past the lock.
    if (m_locked)
        return;
    const double old = m_value.load(std::memory_order_relaxed);
    if (v != old || std::isnan(v) || std::isnan(old)) {
        m_value.store(v, std::memory_order_relaxed);
        emit valueChangedSignal(this);
    }
    // Followers get the number even when it was equal here, since theirs may differ. The copy
    // keeps the loop valid if a listener changes the links meanwhile.
    const QList<QGuiValue *> followers = m_followers;
    for (QGuiValue *f : followers)
        f->setValue(v);
}

void QGuiValue::forceValue(double v)
{
    // Skips both the lock and the comparison, here and in every follower, so listeners are told
    // even of an equal number.
    m_value.store(v, std::memory_order_relaxed);
    emit valueChangedSignal(this);
    const QList<QGuiValue *> followers = m_followers;
    for (QGuiValue *f : followers)
        f->forceValue(v);
}

void QGuiValue::setValueFromString(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    setValue(ok ? v : 0.0);
}

void QGuiValue::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChangedSignal(this);
    const QList<QGuiValue *> followers = m_followers;
    for (QGuiValue *f : followers)
        f->setText(text);
}

void QGuiValue::addListener(QObject *receiver)
{
    if (receiver == nullptr)
        return;
    // The slot is looked up by its signature at run time, so a receiver of any QObject class will
    // do if it declares that slot.
    const QMetaObject *meta = receiver->metaObject();
    const int slot = meta->indexOfMethod("valueChanged(QGuiValue*)");
    if (slot < 0) {
        qWarning("QGuiValue::addListener: %s has no slot valueChanged(QGuiValue*)", meta->className());
        return;
    }
    const QMetaMethod method = meta->method(slot);
    // A notice queued to a receiver on another thread can arrive after this
    // value was destroyed: it is dropped then instead of handing on a
    // dangling pointer.
    const QPointer<QGuiValue> self(this);
    // With the receiver as context the lambda runs in the receiver's thread, which is why the slot
    // can be invoked directly. Adding the same receiver twice makes it hear each change twice.
    connect(this, &QGuiValue::valueChangedSignal, receiver, [self, receiver, method](QGuiValue *) {
        if (self)
            method.invoke(receiver, Qt::DirectConnection, Q_ARG(QGuiValue *, self.data()));
    });
}

void QGuiValue::attach(QObject *receiver, quint64 id)
{
    addListener(receiver);
    setId(id);
}

bool QGuiValue::leads(const QGuiValue *target) const
{
    if (target == this)
        return true;
    for (const QGuiValue *f : m_followers) {
        if (f->leads(target))
            return true;
    }
    return false;
}

void QGuiValue::addLeader(QGuiValue *leader)
{
    // If A leads B and B leads C, A refuses C as its leader: otherwise setValue would run round
    // the circle without end.
    if (leader == nullptr || m_leaders.contains(leader) || leads(leader))
        return;
    // Listed before the call, so addFollower finds this side of the link present and does not
    // append it again.
    m_leaders.append(leader);
    leader->addFollower(this);
}

void QGuiValue::removeLeader(QGuiValue *leader)
{
    if (leader == nullptr || !m_leaders.contains(leader))
        return;
    leader->removeFollower(this);
    m_leaders.removeAll(leader);
}

void QGuiValue::addFollower(QGuiValue *follower)
{
    if (follower == nullptr || m_followers.contains(follower) || follower->leads(this))
        return;
    m_followers.append(follower);
    // Both sides always list the link, so whichever value dies first
    // unlinks itself from the other.
    if (!follower->m_leaders.contains(this))
        follower->m_leaders.append(this);
    // A new follower takes over the leader's number at once, unless it is locked.
    follower->setValue(value());
}

void QGuiValue::removeFollower(QGuiValue *follower)
{
    m_followers.removeAll(follower);
}

void QGuiValue::startEdit()
{
    // A flag, not a counter: after two starts the first endEdit already ends the edit.
    m_editing = true;
    emit startEditSignal(this);
    const QList<QGuiValue *> followers = m_followers;
    for (QGuiValue *f : followers)
        f->startEdit();
}

void QGuiValue::endEdit()
{
    m_editing = false;
    emit endEditSignal(this);
    const QList<QGuiValue *> followers = m_followers;
    for (QGuiValue *f : followers)
        f->endEdit();
}

void QGuiValue::setEnabled(bool enabled)
{
    m_enabled = enabled;
    emit valueChangedEnabled(enabled);
    const QList<QGuiValue *> followers = m_followers;
    for (QGuiValue *f : followers)
        f->setEnabled(enabled);
}

void QGuiValue::setLocked(bool locked)
{
    m_locked = locked;
    emit lockedStateChanged(locked);
}
