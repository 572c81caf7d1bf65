/*
 * Tests the record that holds a job's base directory and its stack of relative directories, both
 * kept with a closing separator. The fixture gives each test a newly initialised manager and
 * releases it afterwards. The initialisation test stands outside the fixture, because there
 * InitPathManager has to fail. The failing heap shows what a push or an initialisation without
 * memory leaves behind.
 */
#include "job/path_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/job/failing_heap.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

using test::Sjis;

class PathManagerTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs, so ReleasePathManager
  // must cope with a manager whose initialisation failed.
  void SetUp() override { ASSERT_EQ(InitPathManager(&manager_), 1); }
  void TearDown() override { ReleasePathManager(&manager_); }
  PathManager manager_{};
};

struct Normalised {
  const char* name;
  std::string pushed;
  std::string stored;
};

TEST_F(PathManagerTest, RelativeDirectoriesAreNormalised) {
  // Full stops turn into underscores, so ".." becomes the ordinary name "__" instead of the parent
  // directory. A closing separator is added only where there is none, and an empty name stays
  // empty, since a lone separator would mean the root.
  const Normalised cases[] = {
      {"plain", "convert", "convert/"},
      {"full stop", "data.pak", "data_pak/"},
      {"subdirectory", "a/b.c", "a/b_c/"},
      // A user's name keeps its spelling: '\\' is an ordinary character here.
      {"backslash stays", "a\\b.c", "a\\b_c/"},
      {"no code page 932 form", reinterpret_cast<const char*>(u8"caf\u00e9.pak"),
       reinterpret_cast<const char*>(u8"caf\u00e9_pak/")},
      {"two full stops", "..", "__/"},
      {"already ends in separator", "dir/", "dir/"},
      {"empty", "", ""},
  };
  for (const Normalised& c : cases) {
    ASSERT_EQ(PushRelativeDirectory(&manager_, test::OnPlatform(c.pushed).c_str()), 1) << c.name;
    // The cases pile up on the stack without a pop, and each check reads only the newest entry.
    EXPECT_EQ(TopRelativeDirectory(&manager_), test::OnPlatform(c.stored)) << c.name;
  }
  if (test::kWindowsPaths) return;  // raw Shift-JIS bytes are no Windows path
  // ソ and 表 end in the byte 0x5C, which is not a separator inside them.
  const Normalised sjis[] = {
      {"trail byte 0x5C", Sjis(u8"ソ表.pak"), Sjis(u8"ソ表_pak/")},
      {"trail byte 0x5C at the end", Sjis(u8"dir.ソ"), Sjis(u8"dir_ソ/")},
  };
  // "dir.ソ" ends in the byte 0x5C, and the closing separator still has to be added after it.
  for (const Normalised& c : sjis) {
    ASSERT_EQ(PushRelativeDirectory(&manager_, c.pushed.c_str()), 1) << c.name;
    EXPECT_EQ(TopRelativeDirectory(&manager_), c.stored) << c.name;
  }
}

TEST_F(PathManagerTest, StackPushPopClear) {
  EXPECT_EQ(TopRelativeDirectory(&manager_), nullptr);
  EXPECT_EQ(PopRelativeDirectory(&manager_), 0);
  PushRelativeDirectory(&manager_, "one");
  PushRelativeDirectory(&manager_, "two");
  // `top` is both the number of entries and the index of the newest one: entries start at index 1,
  // so "two" sits in slot 2, which the pop below must set back to null.
  EXPECT_EQ(manager_.top, 2u);
  EXPECT_EQ(PopRelativeDirectory(&manager_), 1);
  EXPECT_EQ(TopRelativeDirectory(&manager_), test::Native("one/"));
  EXPECT_EQ(manager_.relativeDirectories[2], nullptr);
  ClearRelativeDirectories(&manager_);
  EXPECT_EQ(manager_.top, 0u);
  EXPECT_EQ(PushRelativeDirectory(&manager_, nullptr), 0);
  EXPECT_EQ(PushRelativeDirectory(nullptr, "x"), 0);
  for (int i = 1; i <= 256; ++i) ASSERT_EQ(PushRelativeDirectory(&manager_, "d"), 1);
  // The 256th entry sits at index 256 and so needs 257 slots; by then the array is expected to
  // have grown to 512.
  EXPECT_EQ(manager_.slotCount, 512u);
  EXPECT_EQ(manager_.top, 256u);
}

TEST_F(PathManagerTest, FailedPushLeavesTheStackAsItWas) {
  PushRelativeDirectory(&manager_, "kept");
  {
    // With no allocation allowed, the push fails at its first one, before it may change `top` or
    // the entry below.
    test::AllocationFailure failure(0);
    EXPECT_EQ(PushRelativeDirectory(&manager_, "lost"), 0);
  }
  EXPECT_EQ(manager_.top, 1u);
  EXPECT_EQ(TopRelativeDirectory(&manager_), test::Native("kept/"));
}

TEST_F(PathManagerTest, BaseDirectoryEndsInTheSeparator) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {{"/out", "/out/"}, {"/out/", "/out/"}, {"/", "/"}, {"", ""}};
  for (const auto& c : cases) {
    ASSERT_EQ(SetBaseDirectory(&manager_, test::Native(c.given).c_str()), 1) << c.given;
    EXPECT_EQ(manager_.baseDirectory, test::Native(c.stored)) << c.given;
  }
  // The old base may be handed in again.
  ASSERT_EQ(SetBaseDirectory(&manager_, test::Native("/a").c_str()), 1);
  // The argument is the manager's own string, so the new base has to be built before the old one
  // is freed. "/a/" already ends in a separator and gets no second one.
  ASSERT_EQ(SetBaseDirectory(&manager_, manager_.baseDirectory), 1);
  EXPECT_EQ(manager_.baseDirectory, test::Native("/a/"));
  EXPECT_EQ(SetBaseDirectory(&manager_, nullptr), 0);
}

TEST_F(PathManagerTest, ProgramDirectoryIsTheExecutablesDirectory) {
  ASSERT_EQ(SetBaseToProgramDirectory(&manager_), 1);
  // test::ProgramDirectory answers without the closing separator that the stored base has.
  const std::string expected = test::ProgramDirectory() + platform::kPathSeparator;
  EXPECT_EQ(manager_.baseDirectory, expected);
}

TEST(PathManagerInit, NoMemoryLeavesTheRecordEmpty) {
  PathManager manager;
  {
    test::AllocationFailure failure(0);
    EXPECT_EQ(InitPathManager(&manager), 0);
  }
  // Even a failed InitPathManager has to set these fields: with no slots a push is refused, and
  // ReleasePathManager finds nothing to free.
  EXPECT_EQ(manager.relativeDirectories, nullptr);
  EXPECT_EQ(manager.slotCount, 0u);
  EXPECT_EQ(PushRelativeDirectory(&manager, "x"), 0);
  ReleasePathManager(&manager);
}

}  // namespace
}  // namespace tova
