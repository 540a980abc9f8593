/*
 * Passes the command line to `run`; once that returns, the exit status is 0.
 */
#include "run.h"

int main(int argc, char** argv) { tolvane::run(argc, argv); }
