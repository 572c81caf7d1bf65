#include "job/entry_filter.h"

#include "platform/platform.h"

namespace tova {

namespace {

constexpr char32_t kStar = 0x110000;        // '*': within a component
constexpr char32_t kGlobstar = 0x110001;    // '**': across components
constexpr char32_t kAnyDirs = 0x110002;     // '**/': no directory or any number
constexpr char32_t kOne = 0x110003;         // '?': one character, not '/'
constexpr char32_t kClass = 0x200000;       // and above: bracket class number n
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Simple case folding for the scripts that game names and users meet:
// ASCII, Latin-1, Greek, Cyrillic and the fullwidth Latin letters.
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

// The next code point of UTF-8 text at *at, or kInvalid for a malformed one
// (which then stands for its lead byte alone).
char32_t NextCodePoint(const std::string& text, size_t* at) {
  const unsigned char lead = static_cast<unsigned char>(text[*at]);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || *at + length > text.size()) {
    *at += 1;
    return kInvalid;
  }
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[*at + k]);
    if ((next & 0xC0) != 0x80) {
      *at += 1;
      return kInvalid;
    }
    code = code << 6 | (next & 0x3F);
  }
  *at += length;
  return code;
}

// The name's folded code points with '/' between components; a byte that is
// no UTF-8 keeps its own value (above the code points, so nothing matches it
// but '?' and the stars).
std::u32string FoldedName(const char* name) {
  std::u32string folded;
  const std::string text = name;
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const char32_t c = NextCodePoint(text, &at);
    if (c == kInvalid) {
      folded += 0x120000 + static_cast<unsigned char>(text[start]);
    } else {
      folded += c == static_cast<char32_t>(platform::kPathSeparator) ? U'/' : Fold(c);
    }
  }
  return folded;
}

// Whether one class (a negation flag, then pairs of bounds) takes c.
bool InClass(const std::u32string& members, char32_t c) {
  bool inside = false;
  for (size_t k = 1; k + 1 < members.size(); k += 2) {
    if (c >= members[k] && c <= members[k + 1]) inside = true;
  }
  return inside != (members[0] != 0);
}

// Whether the pattern matches the whole name or, as a directory, one of its
// leading directories (any prefix that ends before a '/').
bool Matches(const EntryPattern& pattern, const std::u32string& name) {
  // Row i holds which prefixes of the name the first i pattern tokens match.
  std::vector<char> row(name.size() + 1, 0), next(name.size() + 1, 0);
  row[0] = 1;
  for (const char32_t token : pattern.tokens) {
    std::fill(next.begin(), next.end(), 0);
    bool reached = false;  // some earlier prefix matched (for the stars)
    for (size_t j = 0; j <= name.size(); ++j) {
      const bool here = row[j] != 0;
      switch (token) {
        case kStar:
          // Extends the previous prefix by one character within a component.
          next[j] = here || (j > 0 && next[j - 1] && name[j - 1] != U'/');
          break;
        case kGlobstar:
          next[j] = here || (j > 0 && next[j - 1]);
          break;
        case kAnyDirs:
          reached = reached || here;
          next[j] = here || (j > 0 && name[j - 1] == U'/' && (reached || next[j - 1]));
          break;
        case kOne:
          if (j < name.size() && here && name[j] != U'/') next[j + 1] = 1;
          break;
        default:
          if (j >= name.size() || !here) break;
          if (token >= kClass) {
            if (name[j] != U'/' && InClass(pattern.classes[token - kClass], name[j])) next[j + 1] = 1;
          } else if (name[j] == token) {
            next[j + 1] = 1;
          }
          break;
      }
    }
    row.swap(next);
  }
  if (!pattern.directoriesOnly && row[name.size()]) return true;
  for (size_t j = 1; j < name.size(); ++j) {
    if (name[j] == U'/' && row[j]) return true;
  }
  return false;
}

// Compiles "[...]" at pattern[at] into a class; false (nothing consumed)
// when it is not closed, and the '[' is then an ordinary character.
bool CompileClass(const std::string& pattern, size_t* at, EntryPattern* compiled) {
  size_t k = *at + 1;
  std::u32string members(1, 0);
  if (k < pattern.size() && (pattern[k] == '!' || pattern[k] == '^')) {
    members[0] = 1;
    ++k;
  }
  bool first = true;
  while (k < pattern.size() && (pattern[k] != ']' || first)) {
    first = false;
    const char32_t low = NextCodePoint(pattern, &k);
    if (low == kInvalid) return false;
    char32_t high = low;
    if (k + 1 < pattern.size() && pattern[k] == '-' && pattern[k + 1] != ']') {
      ++k;
      high = NextCodePoint(pattern, &k);
      if (high == kInvalid) return false;
    }
    members += Fold(low);
    members += Fold(high);
  }
  if (k >= pattern.size()) return false;
  *at = k + 1;
  compiled->tokens += static_cast<char32_t>(kClass + compiled->classes.size());
  compiled->classes.push_back(members);
  return true;
}

}  // namespace

bool AddEntryPattern(EntryFilter* filter, const std::string& pattern, bool exclude) {
  if (!filter) return false;
  EntryPattern compiled{};
  std::string text = pattern;
  compiled.directoriesOnly = text.size() > 1 && text.back() == '/';
  if (compiled.directoriesOnly) text.pop_back();
  // A pattern with no '/' is unanchored: it may start at any component.
  if (text.find('/') == std::string::npos) compiled.tokens += kAnyDirs;
  if (!text.empty() && text[0] == '/') text.erase(0, 1);
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 3, "**/") == 0) {
      compiled.tokens += kAnyDirs;
      at += 3;
    } else if (text.compare(at, 2, "**") == 0) {
      compiled.tokens += kGlobstar;
      at += 2;
    } else if (text[at] == '*') {
      compiled.tokens += kStar;
      at += 1;
    } else if (text[at] == '?') {
      compiled.tokens += kOne;
      at += 1;
    } else if (text[at] == '[' && CompileClass(text, &at, &compiled)) {
      continue;
    } else {
      const char32_t c = NextCodePoint(text, &at);
      if (c == kInvalid) return false;
      compiled.tokens += Fold(c);
    }
  }
  if (exclude) {
    filter->excludes.push_back(std::move(compiled));
  } else {
    filter->includes.push_back(std::move(compiled));
    filter->includeTexts.push_back(pattern);
    filter->includeChose.push_back(0);
  }
  return true;
}

bool FiltersEntries(const EntryFilter* filter) {
  return filter && (filter->byIndex || !(filter->includes.empty() && filter->excludes.empty()));
}

bool ChooseEntryIndex(EntryFilter* filter, uint32_t index) {
  if (!filter) return false;
  if (filter->chosenIndex.size() <= index) filter->chosenIndex.resize(size_t{index} + 1, 0);
  filter->chosenIndex[index] = 1;
  filter->byIndex = true;
  return true;
}

bool IsEntryIndexChosen(const EntryFilter* filter, uint32_t index) {
  if (!filter || !filter->byIndex) return true;
  return index < filter->chosenIndex.size() && filter->chosenIndex[index] != 0;
}

bool IsEntryChosen(EntryFilter* filter, const char* name) {
  if (!FiltersEntries(filter) || !name) return true;
  const std::u32string folded = FoldedName(name);
  for (const EntryPattern& pattern : filter->excludes) {
    if (Matches(pattern, folded)) return false;
  }
  if (filter->includes.empty()) return true;
  bool chosen = false;
  for (size_t k = 0; k < filter->includes.size(); ++k) {
    if (Matches(filter->includes[k], folded)) {
      chosen = true;
      if (k < filter->includeChose.size()) filter->includeChose[k] = 1;
    }
  }
  return chosen;
}

std::vector<std::string> IncludesThatChoseNothing(const EntryFilter* filter) {
  std::vector<std::string> unused;
  if (!filter) return unused;
  for (size_t k = 0; k < filter->includeTexts.size() && k < filter->includeChose.size(); ++k) {
    if (!filter->includeChose[k]) unused.push_back(filter->includeTexts[k]);
  }
  return unused;
}

}  // namespace tova
