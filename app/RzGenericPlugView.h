#pragma once

#include "foundation/IRzApplicationListener.h"
#include "foundation/RzApplication.h"
#include "foundation/RzFileDialogClient.h"

#include <QMainWindow>
#include <QPointer>

// Base of the program's main window. It is the system's application mix-in
// and a listener of the application object while it exists, holds one
// reference on its parent object, and is the window that the process-wide
// main-window pointer names. Main thread only.
class RzGenericPlugView : public QMainWindow,
                          public RzApplication,
                          public RzFileDialogClient,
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
    // Hook for the active state of the application; does nothing here.
    virtual void setActive(bool active);

    void applicationActivationChanged() override;

    void openFileChosen(const QFileInfo &file) override;
    void saveFileChosen(const QFileInfo &file) override;
    void fileDialogCancelled() override;

    // The process-wide main window, cleared when the window is destroyed.
    static QPointer<RzGenericPlugView> &mainWindow();

private:
    RzObject *m_parentObject;
};
