// Which entries of an archive a job takes: glob patterns on an entry's path
// as the archive stores it, with '/' between its components, compared
// case-insensitively on its UTF-8 form. '*' and '?' stay within one
// component, '**' crosses them ("**/" also matches no directory at all).
// With include patterns an entry is taken only when one of them matches;
// an exclude pattern that matches always wins.
#pragma once

#include <string>
#include <vector>

namespace tova {

struct EntryFilter {
  std::vector<std::u32string> includes;  // folded code points
  std::vector<std::u32string> excludes;
};

// Adds a pattern (UTF-8). False when it is not valid UTF-8.
bool AddEntryPattern(EntryFilter* filter, const std::string& pattern, bool exclude);
// True when the filter takes the entry. `name` is the entry's output name
// (native, this platform's separators); a none filter takes everything.
bool IsEntryChosen(const EntryFilter* filter, const char* name);
// True when the filter can leave an entry out.
bool FiltersEntries(const EntryFilter* filter);

}  // namespace tova
