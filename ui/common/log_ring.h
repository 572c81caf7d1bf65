// The log as both dialogs keep it: at most 256 lines, the newest first, each
// held as the system's bytes (code page 932) so that a saved log has them
// exactly. The dialog's list shows the same lines in the same order.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace tova {

inline constexpr size_t kMaxLogLines = 256;

class LogRing {
 public:
  // Puts the line at the top. True when the oldest line fell off the bottom
  // to make room (the dialog then deletes its list's last row).
  bool add(std::string line);
  void clear() { lines_.clear(); }
  size_t size() const { return lines_.size(); }
  // Line `index`, 0 the newest.
  const std::string& line(size_t index) const { return lines_[index]; }

 private:
  std::deque<std::string> lines_;
};

}  // namespace tova
