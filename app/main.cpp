/*
 * Registers the compiled-in resources before runApplication() performs the whole run.
 */
#include "app/RzStartup.h"

#include <QtGlobal>

int main(int argc, char **argv)
{
    Q_INIT_RESOURCE(rozivozod);
    return runApplication(argc, argv);
}
