#pragma once

#include "tests/common/EventGuard.h"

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
// gives it the limit its waits need (ownProcessLimitMs).
// `launcher` (a command and its arguments) starts the child when given.
//
// The parent ends a child in two cases, and the test fails with the child's
// output so far, its last words:
// - it did not finish within its limit: as long as its guarded waits in a
//   row may take, each for something that does come and bounded by the event
//   guard, and one guard more for its start and end around them;
// - it stopped answering: while an application of the child exists, its
//   main loop says it is alive every second (to a file the parent names in
//   RZ_TEST_HEARTBEAT), from the application's start to its end. A main loop
//   silent for longer than `silenceMs` is stuck (a deadlock, say), and is
//   ended then instead of at the child's limit.
// The test's own limit (CTest's, in RZ_TEST_TIMEOUT_S; tests/CMakeLists.txt
// sets it) must hold the child's and kOwnProcessParentMs: a child given more
// fails at once, saying so, rather than being killed by CTest without a word.

// A child's limit for `guardedWaits` waits in a row.
constexpr int ownProcessLimitMs(int guardedWaits)
{
    return (guardedWaits + 1) * rig::kEventGuardMs;
}
// The longest the main loop of a child's application may be away: one
// guarded wait that does not run it (a blocking wait for a process, say) and
// the work around that wait.
constexpr int kOwnProcessSilenceMs = rig::kEventGuardMs + rig::kEventGuardMs / 2;
// The parent's own share of the test's limit: its start, and ending and
// reading a child after the child's limit.
constexpr int kOwnProcessParentMs = rig::kEventGuardMs / 2;

bool runInOwnProcess(const QProcessEnvironment &environment = QProcessEnvironment(),
                     int timeoutMs = ownProcessLimitMs(0), const QStringList &launcher = QStringList(),
                     int silenceMs = kOwnProcessSilenceMs);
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
// A child with no guarded wait of its own.
#define RZ_OWN_PROCESS() RZ_OWN_PROCESS_WITH(QProcessEnvironment(), ownProcessLimitMs(0))
