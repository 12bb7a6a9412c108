#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Tests that build the program's own application object (a QApplication)
// cannot share the test binary's one. Such a test starts with
// RZ_OWN_PROCESS(): the first run starts this binary again for just that test,
// without the shared application and with a fresh home and runtime folder,
// and checks that it passed; the test body then runs only in that child.
// A child that skipped its test makes the test skip here too, with the
// child's reason. RZ_OWN_PROCESS_WITH adds to the child's environment and
// gives it longer than the usual 60 s.
// `launcher` (a command and its arguments) starts the child when given.
bool runInOwnProcess(const QProcessEnvironment &environment = QProcessEnvironment(), int timeoutMs = 60000,
                     const QStringList &launcher = QStringList());
// The reason the last child gave for skipping; empty when it did not skip.
QString ownProcessSkipReason();

#define RZ_OWN_PROCESS_LAUNCHED(environment, timeoutMs, launcher)                                            \
    do {                                                                                                     \
        if (!runInOwnProcess(environment, timeoutMs, launcher)) {                                            \
            if (!ownProcessSkipReason().isEmpty())                                                           \
                GTEST_SKIP() << ownProcessSkipReason().toStdString();                                        \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)

#define RZ_OWN_PROCESS_WITH(environment, timeoutMs) RZ_OWN_PROCESS_LAUNCHED(environment, timeoutMs, QStringList())
#define RZ_OWN_PROCESS() RZ_OWN_PROCESS_WITH(QProcessEnvironment(), 60000)
