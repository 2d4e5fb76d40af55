/*
 * Passes the command line to the startup package and returns its result as the exit code.
 */
#include "vodaderav/startup/startup.h"

int main(int argc, char** argv) { return vdr::startup::Main(argc, argv); }
