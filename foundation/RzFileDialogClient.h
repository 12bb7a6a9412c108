#pragma once

#include "foundation/RzQFileDialogHelper.h"

#include <QFileInfo>
#include <QString>
#include <list>
#include <string>

class QWidget;

// Mix-in for windows that let the user pick a file: holds the dialog
// settings, opens a modal or a sheet-style dialog and reports the outcome.
class RzFileDialogClient
{
public:
    enum Mode { OpenFile = 0, SaveFile = 1, ChooseDirectory = 2 };

    RzFileDialogClient();
    virtual ~RzFileDialogClient();

    RzFileDialogClient(const RzFileDialogClient &) = delete;
    RzFileDialogClient &operator=(const RzFileDialogClient &) = delete;

    virtual void openFileChosen(const QFileInfo &file) = 0;
    virtual void saveFileChosen(const QFileInfo &file) = 0;
    virtual void directoryChosen(const QFileInfo &folder) { Q_UNUSED(folder); }
    virtual void fileDialogCancelled() = 0;

    // 0 open a file, 1 save a file, 2 choose a folder (sheet-style only);
    // any other value opens nothing.
    void setFlags(int mode) { m_mode = mode; }
    int flags() const { return m_mode; }

    void setTitle(const std::string &title) { m_title = title; }
    void setDirectory(const std::string &directory) { m_directory = directory; }
    void setFilterName(const std::string &name) { m_filterName = name; }
    void setDefaultName(const std::string &name) { m_defaultName = name; }

    const char *title() const { return m_title.c_str(); }
    const std::string &directory() const { return m_directory; }
    const std::string &filterName() const { return m_filterName; }
    const std::string &defaultName() const { return m_defaultName; }
    std::list<std::string> extensions() const { return m_extensions; }
    void clearExtensions() { m_extensions.clear(); }
    void addExtension(const std::string &extension) { m_extensions.push_back(extension); }

    // Shows a modal dialog for the mode and calls back before returning.
    void runModalDialog(QWidget *parent);
    // Opens a window-modal sheet for the mode and returns at once; the choice
    // arrives later through the helper. A cancelled sheet calls nothing.
    void openDialog(QWidget *parent);

    // "Name (*.a *.b)" for the filter name and the extensions.
    static QString filterText(const std::string &filterName, const std::list<std::string> &extensions);
    // The extension a save choice without suffix gets: the suffix of the
    // default name, else the first extension, else none.
    static QString defaultExtension(const std::string &defaultName, const std::list<std::string> &extensions);
    // Appends "." and the default extension to a chosen name without suffix;
    // with no default extension the name stays as chosen.
    static QString completeSaveName(const QString &chosen, const QString &defaultExtension);

private:
    RzQFileDialogHelper m_helper;
    std::string m_title;
    std::string m_directory;
    std::string m_filterName;
    std::string m_defaultName;
    std::list<std::string> m_extensions;
    int m_mode = OpenFile;
};
