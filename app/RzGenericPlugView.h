#pragma once

#include "foundation/IRzApplicationListener.h"
#include "foundation/RzApplication.h"
#include "foundation/RzFileDialogClient.h"
#include "gui/RzKeyView.h"
#include "gui/RzPluginUserInterface.h"

#include <QMainWindow>
#include <QPalette>
#include <QPointer>

// Base of the program's main window. Building it sets up the application's
// look (style, palette, style sheet, pop-up menu defaults, node tags); it is
// the system's application mix-in, a key view, and a listener of the
// application object while it exists; it holds one reference on its parent
// object and is the window that the process-wide main-window pointer names.
// Main thread only.
class RzGenericPlugView : public QMainWindow,
                          public RzApplication,
                          public RzKeyView,
                          public RzFileDialogClient,
                          public RzPluginUserInterface,
                          public IRzApplicationListener
{
    Q_OBJECT
public:
    explicit RzGenericPlugView(RzObject *parent);
    ~RzGenericPlugView() override;

    using RzApplication::parent;
    using RzApplication::setParent;

    // Called once by the entry function before the window is shown.
    virtual void open();
    // "Style", "Image" and "Skin" name the compiled-in resources; the base
    // answers first ("Program Files"); any other kind gives an empty text.
    QString specialFolder(const QString &kind, const QString &name) override;

    void openFileChosen(const QFileInfo &file) override;
    void saveFileChosen(const QFileInfo &file) override;
    void fileDialogCancelled() override;

    void setParentWidget(QWidget *parent) override;
    void setViewSize(int width, int height) override;
    void moveView(int x, int y) override;
    bool isViewActive() override;
    QWidget *widget() override;
    // True makes this the active window; false does nothing.
    virtual void setActiveWindow(bool active);

    void applicationActivationChanged() override;
    // Calls createUserInterface the first time only.
    virtual void initUserInterface();
    bool isUserInterfaceBuilt() const { return m_interfaceBuilt; }
    // Builds the subclass's widgets; nothing here.
    virtual void createUserInterface();
    // Hook for every show; nothing here.
    virtual void onShow(QShowEvent *event);
    // Hook for the active state of the application; nothing here.
    virtual void setActive(bool active);

    // The process-wide main window, cleared when the window is destroyed.
    static QPointer<RzGenericPlugView> &mainWindow();

    // The palette the window installs for the whole application.
    static QPalette applicationPalette(const QPalette &base);

protected:
    // Calls onShow only.
    void showEvent(QShowEvent *event) override;

private:
    RzObject *m_parentObject;
    bool m_interfaceBuilt = false;
};
