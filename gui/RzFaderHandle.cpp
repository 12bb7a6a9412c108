#include "gui/RzFaderHandle.h"

#include "gui/RzSkinLook.h"

#include <QPixmap>
#include <QPixmapCache>

void loadFaderHandle(const QString &fileName, bool transparent, QPixmap &handle)
{
    if (fileName.isEmpty())
        return;
    const QString key = transparent ? QStringLiteral("transparent_") + fileName : fileName;
    if (QPixmapCache::find(key, &handle))
        return;
    QPixmap loaded;
    if (!loaded.load(fileName))
        return;
    handle = transparent ? setPixmapAlpha(loaded, 128) : loaded;
    QPixmapCache::insert(key, handle);
}
