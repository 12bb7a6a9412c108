/*
 * Reads style sheet text from a device and applies it to the running application.
 */
#include "gui/RzStyleSheet.h"

#include <QApplication>
#include <QFile>

const char *const kRzStyleSheetPath = ":/images/orbelline/stylesheet.txt";

QString readStyleSheet(QIODevice *device)
{
    // A null device reads as empty text.
    if (device == nullptr)
        return QString();
    QByteArray bytes = device->readAll();
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    return QString::fromLatin1(bytes);
}

bool applyStyleSheetFile(const QString &fileName)
{
    QFile sheet(fileName);
    if (!sheet.open(QIODevice::ReadOnly))
        return false;
    const QString text = readStyleSheet(&sheet);
    sheet.close();
    // Without a QApplication the text is dropped, yet the answer stays true because the file
    // opened.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(text);
    return true;
}
