/*
 * Free functions that hold no state: callers pass in sizes, values and the flag that pairs opening
 * and closing an edit. Placement and pointer mapping share one travel, track length minus handle
 * length, which makes them inverses up to rounding.
 */
#include "gui/RzFaderHandle.h"

#include "foundation/QGuiValue.h"
#include "gui/RzSkinLook.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPixmapCache>
#include <QtGlobal>

#include <cmath>

void loadFaderHandle(const QString &fileName, bool transparent, QPixmap &handle)
{
    if (fileName.isEmpty())
        return;
    // The prefix keeps the faded and plain versions of one file apart in the cache.
    const QString key = transparent ? QStringLiteral("transparent_") + fileName : fileName;
    if (QPixmapCache::find(key, &handle))
        return;
    QPixmap loaded;
    if (!loaded.load(fileName))
        return;
    handle = transparent ? setPixmapAlpha(loaded, 128) : loaded;
    QPixmapCache::insert(key, handle);
}

// v = 0.5 gives 0.75, so the upper half of the values gets a quarter of the travel.
double faderTaper(double v)
{
    return 1.0 - (1.0 - v) * (1.0 - v);
}

double faderUntaper(double p)
{
    return 1.0 - std::sqrt(1.0 - p);
}

double faderTravelFraction(int pos, int travel)
{
    return travel > 0 ? static_cast<double>(qBound(0, pos, travel)) / travel : 0.0;
}

QPoint faderHandlePoint(bool horizontal, QSize track, QSize handle, double p)
{
    p = rzClampUnit(p);
    if (horizontal)
        return QPoint(rzTruncToInt((track.width() - handle.width()) * p), 0);
    // Track 200 and handle 20 leave a travel of 180, and p = 0.25 puts the top at 135.
    const int travel = track.height() - handle.height();
    return QPoint(0, travel - rzTruncToInt(travel * p));
}

double faderPointerFraction(bool horizontal, QSize track, QSize handle, QPoint pointer)
{
    if (horizontal)
        return faderTravelFraction(pointer.x() - handle.width() / 2, track.width() - handle.width());
    // In that same track a pointer at y = 145 gives 200 - 145 - 10 = 45, and 45 / 180 = 0.25.
    return faderTravelFraction(track.height() - pointer.y() - handle.height() / 2,
                               track.height() - handle.height());
}

bool resetFaderOnControl(QGuiValue *value, double resetValue)
{
    if (!(QGuiApplication::keyboardModifiers() & Qt::ControlModifier))
        return false;
    value->setValue(resetValue);
    return true;
}

void openFaderEdit(QGuiValue *value, bool &editOpen)
{
    if (editOpen || value == nullptr)
        return;
    editOpen = true;
    value->startEdit();
}

void closeFaderEdit(QGuiValue *value, bool &editOpen)
{
    if (!editOpen)
        return;
    // Cleared even when the value is gone, so the next drag can open a new edit.
    editOpen = false;
    if (value)
        value->endEdit();
}
