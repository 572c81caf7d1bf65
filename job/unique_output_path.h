// Free output names: nothing existing is ever overwritten.
#pragma once

#include "job/path_manager.h"

namespace tova {

// A new string (freed by the caller with MemFree) holding a full output path
// that did not exist when it was chosen, or none. `name` is relative and may
// hold subdirectories; `extension` (".png") replaces the name's extension, or
// none keeps it. Candidates: underscores 0-9 before the leaf, first in the
// relative directory D, then in the siblings D01 ... D99. Each candidate is
// probed by creating it with delete-on-close, which also creates the
// directories leading to it; those stay.
char* MakeUniqueOutputPath(const PathManager* manager, const char* name, const char* extension);

}  // namespace tova
