/*
 * Checks the file dialog base class through a small recording subclass. The static helpers that
 * build filter texts and complete save names are run over tables of inputs and results. The dialog
 * tests set a mode with setFlags, open a dialog, and read which callback the mode led to from the
 * recorded calls. No user takes part: the selection is simulated by emitting the dialog's own
 * signal.
 */
#include "foundation/RzFileDialogClient.h"

#include <QApplication>
#include <QFileDialog>
#include <gtest/gtest.h>

namespace {
class Client : public RzFileDialogClient
{
public:
    void openFileChosen(const QFileInfo &file) override { calls << "open:" + file.filePath(); }
    void saveFileChosen(const QFileInfo &file) override { calls << "save:" + file.filePath(); }
    void directoryChosen(const QFileInfo &folder) override { calls << "dir:" + folder.filePath(); }
    void fileDialogCancelled() override { calls << "cancel"; }
    QStringList calls;
};

// Counts visible file dialogs among the top-level widgets. The conditional binds weaker than &&,
// so a widget adds 1 only if it is both a QFileDialog and visible.
int openDialogs()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<QFileDialog *>(w) && w->isVisible() ? 1 : 0;
    return n;
}
} // namespace

TEST(RzFileDialogClientTest, FilterTextListsEveryExtension)
{
    const struct
    {
        const char *name;
        std::list<std::string> extensions;
        const char *expected;
    } cases[] = {
        {"Audio", {"wav", "aif"}, "Audio (*.wav *.aif)"},
        {"Audio", {"wav"}, "Audio (*.wav)"},
        {"Any", {}, "Any ()"},
        {"", {"x"}, " (*.x)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RzFileDialogClient::filterText(c.name, c.extensions), QString::fromLatin1(c.expected));
}

TEST(RzFileDialogClientTest, SaveNameWithoutSuffixGetsTheDefaultExtension)
{
    // The suffix of the default name wins over the extension list, whose first entry is the
    // fallback. Only the last path component decides whether a suffix is present: /tmp/a.b/song
    // still becomes /tmp/a.b/song.wav.
    const struct
    {
        const char *defaultName;
        std::list<std::string> extensions;
        const char *chosen;
        const char *expected;
    } cases[] = {
        {"take.wav", {"aif"}, "/tmp/song", "/tmp/song.wav"},
        {"", {"aif", "wav"}, "/tmp/song", "/tmp/song.aif"},
        {"", {}, "/tmp/song", "/tmp/song"},          // nothing to append
        {"take", {"aif"}, "/tmp/song", "/tmp/song"}, // default name without suffix
        {"take.wav", {}, "/tmp/song.mp3", "/tmp/song.mp3"},
        {"take.wav", {}, "/tmp/a.b/song", "/tmp/a.b/song.wav"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen);
        const QString extension = RzFileDialogClient::defaultExtension(c.defaultName, c.extensions);
        EXPECT_EQ(RzFileDialogClient::completeSaveName(QString::fromLatin1(c.chosen), extension),
                  QString::fromLatin1(c.expected));
    }
}

TEST(RzFileDialogClientTest, UnknownModeOpensNothing)
{
    // Modes 0, 1 and 2 are the ones with a callback; values above and below that range must open
    // nothing.
    for (int mode : {3, 7, -1}) {
        Client client;
        client.setFlags(mode);
        client.runModalDialog(nullptr);
        client.openDialog(nullptr);
        EXPECT_TRUE(client.calls.isEmpty());
        EXPECT_EQ(openDialogs(), 0);
    }
}

TEST(RzFileDialogClientTest, SheetSelectionReachesTheMatchingCallback)
{
    const struct
    {
        int mode;
        const char *expected;
    } cases[] = {{0, "open:/tmp/f"}, {1, "save:/tmp/f"}, {2, "dir:/tmp/f"}};
    for (const auto &c : cases) {
        Client client;
        QWidget parent;
        client.setFlags(c.mode);
        client.addExtension("wav");
        client.openDialog(&parent);
        // The dialog is found as a child of the parent widget, so openDialog has to return with
        // the dialog still alive.
        QFileDialog *dialog = parent.findChild<QFileDialog *>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
        emit dialog->fileSelected(QStringLiteral("/tmp/f"));
        EXPECT_EQ(client.calls, QStringList{QString::fromLatin1(c.expected)});
        dialog->close();
    }
}
