/*
 * Feeds hand-built dialog results to the selection parser and reads the record back through its
 * count and path functions. Buffer makes the input and Paths collects the output, while inputs and
 * expected values of the main table both go through test::OnPlatform so that they agree. One
 * record is initialised once, parsed into several times and released at the end. The last test
 * uses the failing heap to stop a parse at different allocations.
 */
#include "job/file_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/memory.h"
#include "tests/job/failing_heap.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

// The dialog's result form: every string ends in a zero, an empty one ends
// the list.
std::string Buffer(const std::vector<std::string>& strings) {
  std::string buffer;
  for (const std::string& s : strings) buffer += s + '\0';
  // {"/a", "b"} becomes "/a", zero, "b", zero, zero. An empty list gives just this one zero, which
  // the parser reads as an empty string at the start.
  return buffer + '\0';
}

std::vector<std::string> Paths(const FileSelection& selection) {
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < FileSelectionCount(&selection); ++i) {
    char* path = FileSelectionPath(&selection, i);
    // A null path becomes "(none)", because a std::string must not be built from null and the
    // mismatch then shows up readably.
    paths.push_back(path ? path : "(none)");
    // FileSelectionPath hands over a block that the caller frees; the vector already holds its own
    // copy of the text.
    MemFree(path);
  }
  return paths;
}

struct Parsed {
  const char* name;
  std::vector<std::string> strings;
  std::string directory;
  std::vector<std::string> paths;
};

TEST(FileSelection, ParsesBothForms) {
  // One string is a whole path, split after its last separator. Two or more are a directory
  // followed by names, whose order is kept: "/data", "b.pga" gives the directory "/data/" and the
  // path "/data/b.pga".
  const Parsed cases[] = {
      {"single path", {"/data/game/sys.pak"}, "/data/game/", {"/data/game/sys.pak"}},
      {"single name without directory", {"sys.pak"}, "", {"sys.pak"}},
      {"file in the root", {"/sys.pak"}, "/", {"/sys.pak"}},
      {"multiple", {"/data", "b.pga", "a.pak"}, "/data/", {"/data/b.pga", "/data/a.pak"}},
      {"multiple, directory with separator", {"/data/", "a"}, "/data/", {"/data/a"}},
      {"multiple in the root", {"/", "a.pak", "b.chr"}, "/", {"/a.pak", "/b.chr"}},
  };
  FileSelection selection;
  InitFileSelection(&selection);
  for (const Parsed& c : cases) {
    // Each parse releases what the previous one held.
    std::vector<std::string> strings;
    for (const std::string& s : c.strings) strings.push_back(test::OnPlatform(s));
    std::vector<std::string> paths;
    for (const std::string& p : c.paths) paths.push_back(test::OnPlatform(p));
    ASSERT_EQ(ParseFileSelection(&selection, Buffer(strings).c_str()), 1) << c.name;
    EXPECT_EQ(selection.directory, test::OnPlatform(c.directory)) << c.name;
    EXPECT_EQ(selection.fileCount, paths.size()) << c.name;
    EXPECT_EQ(Paths(selection), paths) << c.name;
  }
  // The last case left two files in the record, so index 2 is the first one past the end.
  EXPECT_EQ(FileSelectionPath(&selection, 2), nullptr);
  ReleaseFileSelection(&selection);
  EXPECT_EQ(selection.fileNames, nullptr);
  EXPECT_EQ(FileSelectionCount(&selection), 0u);
}

TEST(FileSelection, EmptyBufferIsAnEmptySelection) {
  FileSelection selection;
  InitFileSelection(&selection);
  // The record is filled first, so that the empty parse has an old selection to drop.
  ASSERT_EQ(ParseFileSelection(&selection, Buffer({"/a", "b"}).c_str()), 1);
  ASSERT_EQ(ParseFileSelection(&selection, Buffer({}).c_str()), 1);
  EXPECT_EQ(FileSelectionCount(&selection), 0u);
  EXPECT_EQ(selection.fileNames, nullptr);
  EXPECT_EQ(FileSelectionPath(&selection, 0), nullptr);
  // An empty buffer is a valid selection of nothing and answers 1, but a null buffer is refused
  // with 0.
  EXPECT_EQ(ParseFileSelection(&selection, nullptr), 0);
  EXPECT_EQ(FileSelectionCount(&selection), 0u);
}

TEST(FileSelection, NoMemoryLeavesTheRecordEmpty) {
  const std::string buffer = Buffer({"/data", "a", "b", "c"});
  // One directory and three names are expected to take at least five allocations, so each count
  // from 0 to 4 stops the parse at a later point, with more already allocated that has to be given
  // back.
  for (int allowed = 0; allowed < 5; ++allowed) {
    FileSelection selection;
    InitFileSelection(&selection);
    {
      test::AllocationFailure failure(allowed);
      EXPECT_EQ(ParseFileSelection(&selection, buffer.c_str()), 0) << allowed;
    }
    EXPECT_EQ(selection.fileNames, nullptr) << allowed;
    EXPECT_EQ(selection.directory, nullptr) << allowed;
    EXPECT_EQ(FileSelectionCount(&selection), 0u) << allowed;
  }
}

}  // namespace
}  // namespace tova
