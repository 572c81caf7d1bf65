// The entry point on POSIX: the arguments are native as they come.
#include "platform/program_entry.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
