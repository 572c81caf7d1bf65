#include "job/unique_output_path.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/memory.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

namespace fs = std::filesystem;

class UniqueOutputPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitPathManager(&manager_), 1);
    ASSERT_EQ(SetBaseDirectory(&manager_, dir_.path().c_str()), 1);
    ASSERT_EQ(PushRelativeDirectory(&manager_, "data.pak"), 1);
  }
  void TearDown() override { ReleasePathManager(&manager_); }

  // The chosen path, or "(none)".
  std::string Make(const char* name, const char* extension) {
    char* path = MakeUniqueOutputPath(&manager_, name, extension);
    std::string result = path ? path : "(none)";
    MemFree(path);
    return result;
  }

  // Counts everything below the temporary directory.
  size_t EntryCount() {
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(dir_.path());
         it != fs::recursive_directory_iterator(); ++it) {
      ++count;
    }
    return count;
  }

  test::TempDir dir_;
  PathManager manager_{};
};

TEST_F(UniqueOutputPathTest, UnderscoresFirstThenNumberedDirectories) {
  const std::string p = dir_.prefix();
  for (int u = 0; u < 10; ++u) {
    const std::string expected = p + "data_pak/bg/" + std::string(u, '_') + "title.png";
    const std::string chosen = Make("bg/title.pga", ".png");
    ASSERT_EQ(chosen, expected);
    // The probe is gone, the directories leading to it stay.
    EXPECT_FALSE(fs::exists(fs::symlink_status(chosen)));
    EXPECT_TRUE(fs::is_directory(p + "data_pak/bg"));
    test::WriteFileText(chosen, "taken");
  }
  EXPECT_EQ(Make("bg/title.pga", ".png"), p + "data_pak01/bg/title.png");
  EXPECT_TRUE(fs::is_directory(p + "data_pak01/bg"));
}

// An archive name of 254 bytes of two-byte characters is too long for one
// component in UTF-8; it is still written in the archive's own directory,
// and a second one goes beside it.
TEST_F(UniqueOutputPathTest, OverlongNamesStayInTheirDirectory) {
  std::string name;
  for (int i = 0; i < 127; ++i) name += test::Sjis(u8"表");
  const std::string prefix = dir_.prefix() + "data_pak/";
  for (const char* underscores : {"", "_"}) {
    const std::string chosen = Make(name.c_str(), ".png");
    ASSERT_EQ(chosen, prefix + underscores + name + ".png");
    platform::FileHandle file =
        platform::OpenFile(chosen.c_str(), false, true, platform::Disposition::CreateAlways);
    ASSERT_NE(file, platform::kInvalidFileHandle);
    platform::CloseFile(file);
  }
  EXPECT_FALSE(fs::exists(dir_.prefix() + "data_pak01"));
}

TEST_F(UniqueOutputPathTest, AnythingUnderTheNameCountsAsTaken) {
  const std::string p = dir_.prefix();
  fs::create_directories(p + "data_pak/pic.bmp");
  fs::create_symlink(p + "missing", p + "data_pak/_pic.bmp");  // dangling
  EXPECT_EQ(Make("pic.bmp", nullptr), p + "data_pak/__pic.bmp");
}

TEST_F(UniqueOutputPathTest, ExtensionReplacedInTheLastComponentOnly) {
  const std::string d = dir_.prefix() + "data_pak/";
  EXPECT_EQ(Make("a.b/pic", ".png"), d + "a.b/pic.png");
  EXPECT_EQ(Make("x.tar.gz", ".png"), d + "x.tar.png");
  EXPECT_EQ(Make("x.tar.gz", nullptr), d + "x.tar.gz");
  EXPECT_EQ(Make("noext", ".wav"), d + "noext.wav");
}

TEST_F(UniqueOutputPathTest, AllCandidatesTakenGivesNoneAndCreatesNothing) {
  const std::string p = dir_.prefix();
  for (int v = 0; v < 100; ++v) {
    char suffix[4] = "";
    if (v > 0) std::snprintf(suffix, sizeof suffix, "%02d", v);
    for (int u = 0; u < 10; ++u) {
      test::WriteFileText(p + "data_pak" + suffix + "/" + std::string(u, '_') + "x.bin", "");
    }
  }
  const size_t before = EntryCount();
  EXPECT_EQ(Make("x.bin", nullptr), "(none)");
  EXPECT_EQ(EntryCount(), before);
}

TEST_F(UniqueOutputPathTest, NeedsBaseRelativeDirectoryAndName) {
  EXPECT_EQ(Make(nullptr, nullptr), "(none)");
  EXPECT_EQ(MakeUniqueOutputPath(nullptr, "a", nullptr), nullptr);
  ClearRelativeDirectories(&manager_);
  EXPECT_EQ(Make("a", nullptr), "(none)");
  PathManager noBase;
  ASSERT_EQ(InitPathManager(&noBase), 1);
  PushRelativeDirectory(&noBase, "convert");
  EXPECT_EQ(MakeUniqueOutputPath(&noBase, "a", nullptr), nullptr);
  ReleasePathManager(&noBase);
}

TEST_F(UniqueOutputPathTest, ImpossibleDirectoryMovesOnToTheNextVariant) {
  // A file where the directory should be: no candidate below it can be made.
  const std::string p = dir_.prefix();
  test::WriteFileText(p + "data_pak", "a file, not a directory");
  EXPECT_EQ(Make("a.png", nullptr), p + "data_pak01/a.png");
}

}  // namespace
}  // namespace tova
