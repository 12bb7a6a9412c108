/*
 * Checks a URL's scheme and shape, then hands accepted ones to g_open, a replaceable function
 * pointer that starts as the desktop's handler.
 */
#include "platform/RzUrlOpener.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace {

bool openWithDesktop(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

RzUrlOpenFunction g_open = openWithDesktop;

} // namespace

bool isOpenableUrl(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return !url.toLocalFile().isEmpty();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return false;
}

bool openUrl(const QUrl &url)
{
    if (!isOpenableUrl(url)) {
        // The rest of the URL may carry anything; the scheme says enough.
        const QByteArray scheme = url.scheme().left(32).toLatin1();
        qWarning("Refused to open a URL of scheme \"%s\"", scheme.constData());
        return false;
    }
    return g_open(url);
}

RzUrlOpenFunction setUrlOpenFunction(RzUrlOpenFunction function)
{
    RzUrlOpenFunction previous = g_open;
    // Null is replaced here, so g_open is never null and openUrl can call it unchecked.
    g_open = function != nullptr ? function : openWithDesktop;
    return previous;
}
