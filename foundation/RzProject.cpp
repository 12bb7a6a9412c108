/*
 * Turns the node tree into XML text and stores it: save() builds a new document, converts it to
 * bytes and passes them to writeFile(). The file name must be set beforehand, through
 * setFileName() or saveAs().
 */
#include "foundation/RzProject.h"

#include <QFile>
#include <QSaveFile>

RzProject::RzProject()
    : RzNode(QStringLiteral("RzProject"), nullptr, nullptr), m_document(QStringLiteral("Rz Project"))
{
}

RzProject::~RzProject() = default;

QDomDocument RzProject::document()
{
    return m_document;
}

QDomDocument RzProject::toDocument()
{
    m_document.clear();
    return createDocument(QString());
}

void RzProject::setFileName(const QString &fileName)
{
    m_fileName = fileName;
}

bool RzProject::saveAs(const QString &fileName)
{
    // The new name stays in place even when the save then fails.
    setFileName(fileName);
    return save();
}

bool RzProject::save()
{
    const QByteArray text = toDocument().toByteArray(1);
    // Stops before the file is touched, so an empty result cannot replace earlier content.
    if (text.isEmpty())
        return false;
    return writeFile(text);
}

bool RzProject::writeFile(const QByteArray &data)
{
    if (m_fileName.isEmpty())
        return false;
    // Written beside the old file and renamed over it only when complete.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write shows only when the buffer reaches the disk, so flush first.
    if (file.write(data) != data.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArray RzProject::toByteArray()
{
    return toDocument().toByteArray(1);
}

QByteArray RzProject::readFile(const QString &fileName)
{
    QFile file(fileName);
    // A missing, unopenable or empty file gives the same empty array, so callers cannot tell them
    // apart.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
