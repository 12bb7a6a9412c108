/*
 * Saves a small project tree to a temporary folder and checks the XML written, the state of the
 * in-memory document around a save, and the cases where saving or reading fails.
 */
#include "foundation/RzProject.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(RzProject, SaveWritesTheTreeUnderADocumentRoot)
{
    QTemporaryDir dir;
    RzProject project;
    EXPECT_EQ(project.className(), QByteArray("RzProject"));
    EXPECT_EQ(project.document().doctype().name(), QStringLiteral("Rz Project"));
    auto *child = new RzNode(QStringLiteral("RzBus"));
    project.addChild(child);
    EXPECT_EQ(child->document().doctype().name(), QStringLiteral("Rz Project"));
    EXPECT_FALSE(project.save()); // no file name

    const QString file = dir.filePath("song.rzp");
    ASSERT_TRUE(project.saveAs(file));
    // Saving leaves the project's document null, so the save further down has to build the XML
    // from the tree again and still give the same bytes.
    EXPECT_TRUE(project.document().isNull());
    const QByteArray first = RzProject::readFile(file);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(first));
    // The doctype seen on the in-memory document is not written to the file.
    EXPECT_FALSE(first.contains("DOCTYPE"));
    const QDomElement root = doc.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("RzDocument"));
    EXPECT_EQ(root.childNodes().count(), 1);
    const QDomElement node = root.firstChildElement();
    EXPECT_EQ(node.firstChildElement("properties").attribute("className"), QStringLiteral("RzProject"));
    EXPECT_EQ(node.firstChildElement("RzNode").firstChildElement("properties").attribute("className"),
              QStringLiteral("RzBus"));

    // This save needs no name because saveAs kept the one it was given.
    ASSERT_TRUE(project.save());
    EXPECT_EQ(RzProject::readFile(file), first);
    EXPECT_EQ(project.toByteArray(), first);

    EXPECT_TRUE(RzProject::readFile(dir.filePath("missing")).isEmpty());
    project.setFileName(QString());
    EXPECT_FALSE(project.writeFile("x"));
    // Missing parent folders make the write fail; they are not created on the way.
    project.setFileName(dir.filePath("no/such/folder/file"));
    EXPECT_FALSE(project.writeFile("x"));
    project.clearChildren();
}
