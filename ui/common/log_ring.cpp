/*
 * Bounds the log by dropping lines at the old end before adding at the front.
 */
#include "ui/common/log_ring.h"

#include <utility>

namespace tova {

bool LogRing::add(std::string line) {
  bool dropped = false;
  while (lines_.size() >= kMaxLogLines) {
    lines_.pop_back();
    dropped = true;
  }
  lines_.push_front(std::move(line));
  return dropped;
}

}  // namespace tova
