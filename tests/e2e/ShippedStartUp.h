#pragma once

// The program's own start-up, as its main() runs it, in the test process
// (a child of its own, see OwnProcess.h): the window maker drives the
// shipped window, and answerBoxes stands in for the user at any box.

#include "app/RzStartup.h"
#include "foundation/RzUtilities.h"

inline int runShippedStartUp(RzGenericPlugView *(*createWindow)(RzObject *parent), RzMessageBoxFunction answerBoxes)
{
    const RzMessageBoxFunction previousBoxes = setMessageBoxFunction(answerBoxes);
    RzStartupOptions options;
    options.createWindow = createWindow;
    int argc = 1;
    char name[] = "rozivozod";
    char *argv[] = {name, nullptr};
    const int exitCode = runApplication(argc, argv, options);
    setMessageBoxFunction(previousBoxes);
    return exitCode;
}
