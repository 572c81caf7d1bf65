// The entry point on Windows: wmain takes the arguments in UTF-16, exactly
// as they were given, and hands them on in their native form (WTF-8), so
// that no argument passes through the ANSI code page.
#include <string>
#include <vector>

#include "platform/program_entry.h"
#include "platform/win32/windows_api.h"

// The C runtime leaves wildcards alone: its expansion would go through the
// ANSI code page and match short names. The front end expands them itself
// (ExpandWildcards).
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(tova::platform::win32::WideToWtf8(argv[i], wcslen(argv[i])));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return ProgramMain(argc, pointers.data());
}
