#pragma once

// Tests that build the program's own application object (a QApplication)
// cannot share the test binary's one. Such a test starts with
// RZ_OWN_PROCESS(): the first run starts this binary again for just that test,
// without the shared application and with a fresh home and runtime folder,
// and checks that it passed; the test body then runs only in that child.
bool runInOwnProcess();

#define RZ_OWN_PROCESS()                                                                                     \
    do {                                                                                                     \
        if (!runInOwnProcess())                                                                              \
            return;                                                                                          \
    } while (0)
