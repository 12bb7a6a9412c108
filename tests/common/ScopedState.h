#pragma once

// State a test changes for itself alone: put back as it was found when the
// scope ends, whichever way the test ends (a failed ASSERT's return
// included), so that the next test of the same process starts as it would
// alone.

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QtGlobal>

#include <utility>

namespace rig {

// An environment variable the scope may set and unset as it goes: at its end
// set again to the value it was found with, or unset when it was not set.
class SavedEnv
{
public:
    explicit SavedEnv(const char *name)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_found(qgetenv(name))
    {
    }
    ~SavedEnv()
    {
        if (m_wasSet)
            qputenv(m_name.constData(), m_found);
        else
            qunsetenv(m_name.constData());
    }
    SavedEnv(const SavedEnv &) = delete;
    SavedEnv &operator=(const SavedEnv &) = delete;

private:
    const QByteArray m_name;
    const bool m_wasSet;
    const QByteArray m_found;
};

// An environment variable, set for the scope; put back as found at its end.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_saved(name)
    {
        qputenv(name, value);
    }

private:
    SavedEnv m_saved;
};

// A variable given a value for the scope, such as a global a callback reads.
template <class T> class ScopedValue
{
public:
    ScopedValue(T &variable, T value)
        : m_variable(variable)
        , m_found(std::move(variable))
    {
        m_variable = std::move(value);
    }
    ~ScopedValue() { m_variable = std::move(m_found); }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

private:
    T &m_variable;
    T m_found;
};

// The folder QSettings keeps its files in for a format and scope, set for
// the scope; at its end the folder it used before is set again. Qt sets the
// folder but has no call that reads it: it is read from the file name of a
// settings object made for that.
class ScopedSettingsPath
{
public:
    explicit ScopedSettingsPath(const QString &path, QSettings::Format format = QSettings::NativeFormat,
                                QSettings::Scope scope = QSettings::UserScope)
        : m_format(format)
        , m_scope(scope)
        , m_found(current(format, scope))
    {
        QSettings::setPath(format, scope, path);
    }
    ~ScopedSettingsPath() { QSettings::setPath(m_format, m_scope, m_found); }
    ScopedSettingsPath(const ScopedSettingsPath &) = delete;
    ScopedSettingsPath &operator=(const ScopedSettingsPath &) = delete;

    // The folder in use now: a file is <folder>/<organization>/<application>
    // with the format's extension.
    static QString current(QSettings::Format format = QSettings::NativeFormat,
                           QSettings::Scope scope = QSettings::UserScope)
    {
        const QString organization = QStringLiteral("rz-settings-folder");
        const QString application = QStringLiteral("rz-probe");
        const QString file = QSettings(format, scope, organization, application).fileName();
        return file.left(file.lastIndexOf(QLatin1Char('/') + organization + QLatin1Char('/') + application));
    }

private:
    const QSettings::Format m_format;
    const QSettings::Scope m_scope;
    const QString m_found;
};

} // namespace rig
