/*
 * Passes the command line to TandrelMain and exits with its result.
 */
#include "app/SanitizerSuppressions.h"
#include "app/TandrelApp.h"

int main(int argc, char** argv)
{
    return tandrel::TandrelMain::main(argc, argv);
}
