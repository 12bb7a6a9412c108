#pragma once

#include "foundation/RzNode.h"

#include <QByteArray>
#include <QDomDocument>
#include <QString>

// A node that roots a tree and saves it to a file. Every node below it makes
// its XML elements in the project's document.
class RzProject : public RzNode
{
    Q_OBJECT

public:
    RzProject();
    ~RzProject() override;

    QDomDocument document() override;
    // A fresh document holding the whole tree under "RzDocument". The
    // project's own document is cleared by it.
    virtual QDomDocument toDocument();
    virtual void setFileName(const QString &fileName);
    virtual bool saveAs(const QString &fileName);
    virtual bool save();
    // Replaces the file's content; the old file stays when writing fails.
    virtual bool writeFile(const QByteArray &data);

    QString fileName() const { return m_fileName; }
    QByteArray toByteArray();
    static QByteArray readFile(const QString &fileName);

private:
    QDomDocument m_document;
    QString m_fileName;
};
