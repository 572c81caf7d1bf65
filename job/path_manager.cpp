#include "job/path_manager.h"

#include "job/conversion_pool.h"
#include "job/unique_output_path.h"
#include "platform/platform.h"
#include "runtime/memory.h"
#include "runtime/strings.h"

namespace tova {

namespace {

// True when the path is not empty and its last byte is the separator.
bool EndsInSeparator(const char* text, uint32_t length) {
  return length > 0 && text[length - 1] == kPathSeparator;
}

// A heap copy of the text with the separator appended unless it is empty or
// already ends in one; none when memory runs out.
char* CopyWithSeparator(const char* text) {
  uint32_t length = StrLength(text);
  const bool append = length > 0 && !EndsInSeparator(text, length);
  char* copy = static_cast<char*>(MemAlloc(size_t{length} + (append ? 2 : 1)));
  if (!copy) return nullptr;
  MemCopy(copy, text, length);
  if (append) copy[length++] = kPathSeparator;
  copy[length] = '\0';
  return copy;
}

}  // namespace

int InitPathManager(PathManager* manager) {
  if (!manager) return 0;
  MemFill(manager, 0, sizeof(*manager));
  char** slots = static_cast<char**>(MemAlloc(PATH_SLOT_STEP * sizeof(char*)));
  if (!slots) return 0;
  MemFill(slots, 0, PATH_SLOT_STEP * sizeof(char*));
  manager->relativeDirectories = slots;
  manager->slotCount = PATH_SLOT_STEP;
  return 1;
}

ConversionPool* UsePathManagerPool(PathManager* manager, JobContext* jobContext) {
  if (!manager) return nullptr;
  if (!manager->pool && manager->poolWorkers >= 2) {
    manager->pool = CreateConversionPool(manager->poolWorkers, jobContext);
    if (!manager->pool) manager->poolWorkers = 0;  // no second attempt
  }
  return manager->pool;
}

void ReleasePathManager(PathManager* manager) {
  if (!manager) return;
  DestroyConversionPool(manager->pool);
  ClearRelativeDirectories(manager);
  ForgetOutputNames(&manager->names);
  ForgetListedNames(&manager->listed);
  MemFree(manager->relativeDirectories);
  MemFree(manager->baseDirectory);
  MemFill(manager, 0, sizeof(*manager));
}

int SetBaseDirectory(PathManager* manager, const char* text) {
  if (!manager || !text) return 0;
  char* copy = CopyWithSeparator(text);  // before the free: text may be the old base
  MemFree(manager->baseDirectory);
  manager->baseDirectory = copy;
  return copy ? 1 : 0;
}

int SetBaseToProgramDirectory(PathManager* manager) {
  if (!manager) return 0;
  uint32_t size = 1024;
  char* buffer = static_cast<char*>(MemAlloc(size));
  if (!buffer) return 0;
  uint32_t length = platform::ExecutablePath(buffer, size);
  // An answer that filled the buffer did not fit: grow and ask again. The
  // path does not change while the program runs, so a few rounds suffice.
  for (int round = 0; length >= size && round < 8; ++round) {
    if (length > 0xFFFFFFFFu - 32) break;
    size = length + 32;
    char* grown = static_cast<char*>(MemRealloc(buffer, size));
    if (!grown) break;
    buffer = grown;
    length = platform::ExecutablePath(buffer, size);
  }
  int result = 0;
  if (length > 0 && length < size) {
    const int32_t cut = PathFindLastChar(buffer, kPathSeparator);
    if (cut >= 0) buffer[cut + 1] = '\0';
    result = SetBaseDirectory(manager, buffer);
  }
  MemFree(buffer);
  return result;
}

int PushRelativeDirectory(PathManager* manager, const char* text) {
  if (!manager || !text || !manager->relativeDirectories || manager->top == 0xFFFFFFFFu) {
    return 0;
  }
  const uint32_t top = manager->top + 1;
  if (top >= manager->slotCount) {
    if (top >= 0xFFFFFFFFu - PATH_SLOT_STEP + 1) return 0;  // top + 256 would not fit
    const uint32_t slots = manager->slotCount + PATH_SLOT_STEP;
    char** grown = static_cast<char**>(
        MemRealloc(manager->relativeDirectories, size_t{slots} * sizeof(char*)));
    if (!grown) return 0;
    MemFill(grown + manager->slotCount, 0, size_t{PATH_SLOT_STEP} * sizeof(char*));
    manager->relativeDirectories = grown;
    manager->slotCount = slots;
  }
  char* directory = CopyWithSeparator(text);
  if (!directory) return 0;
  // No relative directory holds a full stop: data.pak becomes data_pak/.
  for (char* at = directory; *at; ++at) {
    if (*at == '.') *at = '_';
  }
  manager->relativeDirectories[top] = directory;
  manager->top = top;
  return 1;
}

int PopRelativeDirectory(PathManager* manager) {
  if (!manager || manager->top == 0) return 0;
  MemFree(manager->relativeDirectories[manager->top]);
  manager->relativeDirectories[manager->top] = nullptr;
  manager->top -= 1;
  return 1;
}

void ClearRelativeDirectories(PathManager* manager) {
  if (!manager) return;
  while (manager->top > 0) PopRelativeDirectory(manager);
}

const char* TopRelativeDirectory(const PathManager* manager) {
  if (!manager || manager->top == 0) return nullptr;
  return manager->relativeDirectories[manager->top];
}

}  // namespace tova
