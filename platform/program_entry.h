// The program's own entry, defined by a command-line front end. The
// platform's entry point (main, or wmain on Windows) calls it with the
// arguments as native byte strings, so the front end is the same
// everywhere; link the front end with tovaconv_program_entry.
#pragma once

int ProgramMain(int argc, char** argv);
