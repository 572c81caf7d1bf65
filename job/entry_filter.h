// Which entries of an archive a job takes: glob patterns on an entry's path
// as the archive stores it, with '/' between its components, compared
// case-insensitively on its UTF-8 form, in the way rsync and gitignore users
// expect:
// - a pattern without '/' (a trailing one aside) matches the last component
//   at any depth ("*.wav" takes se/a.wav);
// - a pattern with '/' elsewhere is anchored at the archive's root, and a
//   leading '/' anchors one that has no other;
// - a pattern that matches a directory of the path takes everything below it
//   ("bg" and "bg/" take bg/a.bmp); one ending in '/' matches directories
//   only;
// - '*' and '?' stay within one component, '**' crosses them ("**/" also
//   matches no directory at all), "[abc]", "[a-z]" and "[!a-z]" (or "[^...]")
//   match one character of a class.
// With include patterns an entry is taken only when one of them matches;
// an exclude pattern that matches always wins.
//
// A filter may also choose an archive's entries by their index, which tells
// apart entries that store the same name (a browser's check boxes). Such a
// filter takes an entry only when its index is chosen and the patterns, if
// any, take it too; it is meant for a job over one archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tova {

// One compiled pattern; its tokens are folded code points or the wildcards.
struct EntryPattern {
  std::u32string tokens;
  std::vector<std::u32string> classes;  // the bracket classes the tokens refer to
  bool directoriesOnly;                 // ended in '/'
};

struct EntryFilter {
  std::vector<EntryPattern> includes;
  std::vector<EntryPattern> excludes;
  std::vector<std::string> includeTexts;  // the include patterns as given
  // Per include pattern: whether it has chosen an entry (set by
  // IsEntryChosen, so that a front end can say which chose nothing).
  std::vector<uint8_t> includeChose;
  bool byIndex = false;              // only the chosen indices are taken
  std::vector<uint8_t> chosenIndex;  // per entry index: 1 when chosen
};

// Adds a pattern (UTF-8). False when it is not valid UTF-8.
bool AddEntryPattern(EntryFilter* filter, const std::string& pattern, bool exclude);
// True when the filter takes the entry. `name` is the entry's path (UTF-8,
// this platform's separators or '/'); a none filter takes everything. Every
// include pattern that matches a taken entry is noted as having chosen one.
bool IsEntryChosen(EntryFilter* filter, const char* name);
// Chooses the archive entry `index` (the filter then takes entries by
// index). False without a filter.
bool ChooseEntryIndex(EntryFilter* filter, uint32_t index);
// True when the filter takes the archive entry `index` by its index: always
// for a none filter or one that does not choose by index.
bool IsEntryIndexChosen(const EntryFilter* filter, uint32_t index);
// True when the filter can leave an entry out.
bool FiltersEntries(const EntryFilter* filter);
// The include patterns (as given) that have chosen no entry so far.
std::vector<std::string> IncludesThatChoseNothing(const EntryFilter* filter);

}  // namespace tova
