#include "job/unique_output_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "runtime/memory.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

namespace fs = std::filesystem;

class UniqueOutputPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitPathManager(&manager_), 1);
    ASSERT_EQ(SetBaseDirectory(&manager_, dir_.native().c_str()), 1);
    ASSERT_EQ(PushRelativeDirectory(&manager_, "data.pak"), 1);
  }
  void TearDown() override { ReleasePathManager(&manager_); }

  // Paths in the tests are written with '/'; the platform's separator
  // becomes '/' in what the write path answers, and the other way round.
  static std::string Slashed(std::string path) {
    for (char& c : path) {
      if (c == platform::kPathSeparator) c = '/';
    }
    return path;
  }
  static std::string Native(std::string path) {
    for (char& c : path) {
      if (c == '/') c = platform::kPathSeparator;
    }
    return path;
  }
  std::string prefix() const { return Slashed(dir_.prefix()); }

  // Writes `content` as `name` through the whole write path: the claimed
  // path, or "(no name)" / "(failed)".
  std::string Write(const std::string& relative, const char* extension,
                    const std::string& content = "data") {
    const std::string name = Native(relative);
    OutputFile* file = CreateOutputFile(&manager_, name.c_str(), extension);
    if (!file) return "(no name)";
    OutputFailure failure = OutputFailure::None;
    std::string result;
    if (OpenOutputFile(file, &failure) &&
        StreamWrite(OutputFileStream(file), content.data(), static_cast<uint32_t>(content.size())) ==
            content.size() &&
        FinishOutputFile(file, &failure)) {
      result = Slashed(OutputFilePath(file));
      // A group keeps its outputs, whose names may still move.
      if (manager_.names.grouped && KeepGroupOutput(&manager_, file, "data", nullptr, false, 0))
        return result;
    } else {
      result = failure == OutputFailure::NoName ? "(no name)" : "(failed)";
    }
    DestroyOutputFile(file);
    return result;
  }

  // Every file and directory below the temporary directory, relative.
  std::set<std::string> Entries() {
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(dir_.path());
         it != fs::recursive_directory_iterator(); ++it) {
      entries.insert(Slashed(fs::relative(it->path(), dir_.path()).string()));
    }
    return entries;
  }

  test::TempDir dir_;
  PathManager manager_{};
};

TEST_F(UniqueOutputPathTest, UnderscoresFirstThenNumberedDirectories) {
  const std::string p = prefix();
  for (int u = 0; u < 10; ++u) {
    const std::string content = "file " + std::to_string(u);
    const std::string expected = p + "data_pak/bg/" + std::string(u, '_') + "title.png";
    ASSERT_EQ(Write("bg/title.pga", ".png", content), expected);
    EXPECT_EQ(test::ReadFileBytes(expected), std::vector<uint8_t>(content.begin(), content.end()));
  }
  EXPECT_EQ(Write("bg/title.pga", ".png"), p + "data_pak01/bg/title.png");
  // Only the claimed files are there: no temporary is left.
  EXPECT_EQ(Entries().size(), 2u + 10u + 2u + 1u);
}

// A name of 127 characters of three bytes each is too long for one
// component in UTF-8; it is still written in its own directory, and a second
// one goes beside it.
TEST_F(UniqueOutputPathTest, OverlongNamesStayInTheirDirectory) {
  if (platform::kPathSeparator != '/') GTEST_SKIP() << "the limit is one of bytes in UTF-8";
  std::string name;
  for (int i = 0; i < 127; ++i) name += reinterpret_cast<const char*>(u8"表");
  const std::string directory = prefix() + "data_pak/";
  for (const char* underscores : {"", "_"}) {
    EXPECT_EQ(Write(name, ".png"), directory + underscores + name + ".png");
  }
  EXPECT_EQ(Entries().size(), 3u);
}

TEST_F(UniqueOutputPathTest, AnythingUnderTheNameCountsAsTakenAndStaysAsItWas) {
  if (platform::kPathSeparator != '/') GTEST_SKIP() << "symbolic links as POSIX has them";
  const std::string p = prefix();
  fs::create_directories(p + "data_pak/pic.bmp");
  fs::create_symlink(p + "missing", p + "data_pak/_pic.bmp");  // dangling
  test::WriteFileText(p + "data_pak/__pic.bmp", "older");
  EXPECT_EQ(Write("pic.bmp", nullptr, "newer"), p + "data_pak/___pic.bmp");
  EXPECT_FALSE(fs::exists(p + "missing"));
  EXPECT_EQ(test::ReadFileBytes(p + "data_pak/__pic.bmp"), (std::vector<uint8_t>{'o', 'l', 'd', 'e', 'r'}));
}

// A link where a directory of the name should be is not followed: the
// variant counts as taken and the link's target stays empty.
TEST_F(UniqueOutputPathTest, LinkInPlaceOfADirectoryIsNotFollowed) {
  if (platform::kPathSeparator != '/') GTEST_SKIP() << "symbolic links as POSIX has them";
  const std::string p = prefix();
  fs::create_directories(p + "outside");
  fs::create_directories(p + "data_pak");
  fs::create_directory_symlink(p + "outside", p + "data_pak/bg");
  fs::create_directory_symlink(p + "outside", p + "data_pak01");
  EXPECT_EQ(Write("bg/a.png", nullptr), p + "data_pak02/bg/a.png");
  EXPECT_TRUE(fs::is_empty(p + "outside"));
}

TEST_F(UniqueOutputPathTest, ExtensionReplacedInTheLastComponentOnly) {
  const std::string d = prefix() + "data_pak/";
  EXPECT_EQ(Write("a.b/pic", ".png"), d + "a.b/pic.png");
  EXPECT_EQ(Write("x.tar.gz", ".png"), d + "x.tar.png");
  EXPECT_EQ(Write("x.tar.gz", nullptr), d + "x.tar.gz");
  EXPECT_EQ(Write("noext", ".wav"), d + "noext.wav");
}

TEST_F(UniqueOutputPathTest, AllCandidatesTakenGivesNoNameAndIsRemembered) {
  const std::string p = prefix();
  for (int v = 0; v < 100; ++v) {
    char suffix[4] = "";
    if (v > 0) std::snprintf(suffix, sizeof suffix, "%02d", v);
    for (int u = 0; u < 10; ++u) {
      test::WriteFileText(p + "data_pak" + suffix + "/" + std::string(u, '_') + "x.bin", "");
    }
  }
  const std::set<std::string> before = Entries();
  EXPECT_EQ(Write("x.bin", nullptr), "(no name)");
  EXPECT_EQ(Entries(), before);
  // The job remembers the name as exhausted: a freed candidate is not
  // searched for again.
  fs::remove(p + "data_pak/x.bin");
  EXPECT_EQ(Write("x.bin", nullptr), "(no name)");
  EXPECT_EQ(Write("y.bin", nullptr), p + "data_pak/y.bin");
}

TEST_F(UniqueOutputPathTest, NeedsBaseRelativeDirectoryAndName) {
  EXPECT_EQ(CreateOutputFile(&manager_, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateOutputFile(nullptr, "a", nullptr), nullptr);
  ClearRelativeDirectories(&manager_);
  EXPECT_EQ(CreateOutputFile(&manager_, "a", nullptr), nullptr);
  PathManager noBase;
  ASSERT_EQ(InitPathManager(&noBase), 1);
  PushRelativeDirectory(&noBase, "convert");
  EXPECT_EQ(CreateOutputFile(&noBase, "a", nullptr), nullptr);
  ReleasePathManager(&noBase);
}

TEST_F(UniqueOutputPathTest, FileInPlaceOfADirectoryMovesOnToTheNextVariant) {
  const std::string p = prefix();
  test::WriteFileText(p + "data_pak", "a file, not a directory");
  test::WriteFileText(p + "data_pak01/sub", "a file, not a directory");
  EXPECT_EQ(Write("sub/a.png", nullptr), p + "data_pak02/sub/a.png");
}

// A failure other than a taken name ends the search at once: no sibling
// directories are made for it.
TEST_F(UniqueOutputPathTest, OtherFailuresEndTheSearchAtOnce) {
  const std::string p = prefix();
  test::WriteFileText(p + "blocker", "a file");
  ASSERT_EQ(SetBaseDirectory(&manager_, Native(p + "blocker/out").c_str()), 1);
  EXPECT_EQ(Write("a.png", nullptr), "(failed)");
  EXPECT_EQ(Entries(), std::set<std::string>{"blocker"});
  std::string reason;
  EXPECT_EQ(CheckOutputBase(Native(p + "blocker/out").c_str(), &reason), 0);
  if (platform::kPathSeparator == '/') {
    EXPECT_EQ(reason, "Not a directory");
  }
  EXPECT_EQ(CheckOutputBase(Native(p + "new/base").c_str(), &reason), 1);
  EXPECT_TRUE(fs::is_directory(p + "new/base"));
  EXPECT_TRUE(fs::is_empty(p + "new/base"));
}

TEST_F(UniqueOutputPathTest, UnfinishedFileLeavesNothing) {
  OutputFile* file = CreateOutputFile(&manager_, "a.bin", nullptr);
  ASSERT_NE(file, nullptr);
  OutputFailure failure;
  ASSERT_EQ(OpenOutputFile(file, &failure), 1);
  ASSERT_EQ(StreamWrite(OutputFileStream(file), "abc", 3), 3u);
  DestroyOutputFile(file);
  EXPECT_EQ(Entries(), std::set<std::string>{"data_pak"});
}

// A group's outputs share the first one's candidate. When a later name is
// taken there, the names the group has move on together to the next
// candidate where all of them are free, also into the next variant.
TEST_F(UniqueOutputPathTest, GroupMovesOnTogetherWhenOneOfItsNamesIsTaken) {
  const std::string p = prefix();
  auto text = [](const std::string& path) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* name;
    std::vector<std::string> taken;     // before the group
    std::vector<std::string> expected;  // the group's outputs at its end
  } cases[] = {
      {"free", {}, {"data_pak/base.png", "data_pak/f.png", "data_pak/g.png"}},
      {"base taken", {"data_pak/base.png"},
       {"data_pak/_base.png", "data_pak/_f.png", "data_pak/_g.png"}},
      {"a frame taken", {"data_pak/f.png"},
       {"data_pak/_base.png", "data_pak/_f.png", "data_pak/_g.png"}},
      {"the last name taken twice", {"data_pak/g.png", "data_pak/_g.png", "data_pak/__base.png"},
       {"data_pak/___base.png", "data_pak/___f.png", "data_pak/___g.png"}},
      {"every count of a frame taken",
       {"data_pak/f.png", "data_pak/_f.png", "data_pak/__f.png", "data_pak/___f.png",
        "data_pak/____f.png", "data_pak/_____f.png", "data_pak/______f.png",
        "data_pak/_______f.png", "data_pak/________f.png", "data_pak/_________f.png"},
       {"data_pak01/base.png", "data_pak01/f.png", "data_pak01/g.png"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_.path() / "data_pak");
    fs::remove_all(dir_.path() / "data_pak01");
    for (const std::string& taken : c.taken) test::WriteFileText(p + taken, "other");
    BeginOutputGroup(&manager_);
    for (const char* name : {"base.png", "f.png", "g.png"}) EXPECT_NE(Write(name, nullptr), "(no name)") << c.name;
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < GroupOutputCount(&manager_); ++i)
      paths.push_back(Slashed(OutputFilePath(GroupOutput(&manager_, i, nullptr))));
    EndOutputGroup(&manager_);
    std::vector<std::string> expected;
    for (const std::string& e : c.expected) expected.push_back(p + e);
    EXPECT_EQ(paths, expected) << c.name;
    // On the disk: what was there, and the group under its final names.
    for (const std::string& e : c.expected) EXPECT_EQ(text(p + e), "data") << c.name;
    for (const std::string& taken : c.taken) EXPECT_EQ(text(p + taken), "other") << c.name;
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, c.taken.size() + c.expected.size()) << c.name;
  }
}

// Hidden temporaries of processes that are gone are removed from the
// directories a job writes into; those of a live process stay.
TEST_F(UniqueOutputPathTest, LeftoversOfDeadProcessesAreRemoved) {
  if (platform::kPathSeparator != '/') GTEST_SKIP() << "processes as /proc shows them";
  std::string host;
  std::ifstream("/proc/sys/kernel/hostname") >> host;
  std::string stat;
  std::getline(std::ifstream("/proc/1/stat"), stat);
  std::string field;
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  for (int i = 3; i <= 22; ++i) fields >> field;
  const std::string d = prefix() + "data_pak/";
  const std::string dead = ".tovaconv-" + host + "-99999999-12345-1.tmp";
  const std::string live = ".tovaconv-" + host + "-1-" + field + "-1.tmp";
  const std::string foreign = ".tovaconv-elsewhere-99999999-12345-1.tmp";
  for (const std::string& name : {dead, live, foreign}) test::WriteFileText(d + name, "part");
  EXPECT_EQ(Write("a.bin", nullptr), d + "a.bin");
  EXPECT_EQ(Entries(), (std::set<std::string>{"data_pak", "data_pak/a.bin", "data_pak/" + live,
                                              "data_pak/" + foreign}));
}

}  // namespace
}  // namespace tova
