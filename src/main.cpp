/*
 * Passes the process arguments to the startup code and returns its result as the exit status.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return kelo::app::c_main(argc, argv); }
