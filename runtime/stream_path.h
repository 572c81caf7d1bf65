// Resolution of stream paths and creation of the directories they name.
#pragma once

namespace tova {

// Turns `path` into a full path: an absolute path (one that begins with the
// platform's separator) stays as it is; anything else is resolved against the
// directory of the running program, not the current directory.
//
// Stores a heap copy of the full path in *resolved (none when memory runs
// out; the caller frees it in every case). With createDirectories set, every
// missing directory of the full path below the walk start is created; the
// last component, the file name, never is, and anything already present under
// a directory's name counts as present. Returns 1 on success, 0 on failure.
int ResolveStreamPath(const char* path, int createDirectories, char** resolved);

}  // namespace tova
