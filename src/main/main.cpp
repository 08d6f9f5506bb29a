/*
 * Passes the process arguments to app_main, whose result becomes the exit status.
 */
#include "main/app_main.h"

int main(int argc, char** argv) { return vorda::startup::app_main(argc, argv); }
