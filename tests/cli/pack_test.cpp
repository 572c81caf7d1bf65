// tovaconv pack as a user runs it: the round trip through the command line,
// its exit statuses, and the word "pack" as a file name.
#include <filesystem>

#include "samples/sample_writer.h"
#include "tests/cli/cli_process.h"

namespace tova::test {
namespace {

namespace fs = std::filesystem;

// pack is the first argument, so it runs through RunLoud (pack draws no
// summary line).
class PackCliTest : public CliTest {
 protected:
  void SetUp() override {
    for (const samples::SampleFile& file : samples::BuildSampleSet()) {
      if (file.fileName == "data.pak") WriteFileBytes(Path("data.pak"), file.bytes);
    }
    ASSERT_EQ(Run({"-f", "png", "-o", "out", "data.pak"}).status, 0);
  }
};

TEST_F(PackCliTest, UneditedFolderGivesBackTheTemplateAndExitsZero) {
  const Result result = RunLoud({"pack", "-f", "png", "data.pak", "out/data_pak", "-o", "new.pak"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFileBytes(Path("new.pak")), ReadFileBytes(Path("data.pak")));
}

TEST_F(PackCliTest, ExitStatusSaysNoticeRefusalOrUsage) {
  fs::remove(Path("out/data_pak/readme.txt"));
  const Result notice = RunLoud({"pack", "-f", "png", "data.pak", "out/data_pak", "-o", "a.pak"});
  EXPECT_EQ(notice.status, 1);
  EXPECT_NE(notice.err.find("ファイルがないため元のデータのままにしました"), std::string::npos)
      << notice.err;
  EXPECT_NE(notice.err.find("readme.txt"), std::string::npos);

  // The new file never replaces one; the wrong image format shows as edits
  // of files that no entry has.
  const Result exists = RunLoud({"pack", "-f", "png", "data.pak", "out/data_pak", "-o", "a.pak"});
  EXPECT_EQ(exists.status, 2);
  const Result wrongFormat = RunLoud({"pack", "data.pak", "out/data_pak", "-o", "b.pak"});
  EXPECT_EQ(wrongFormat.status, 2);
  EXPECT_FALSE(fs::exists(Path("b.pak")));

  for (const std::vector<std::string>& usage :
       std::vector<std::vector<std::string>>{{"pack", "data.pak", "out/data_pak"},
                                             {"pack", "data.pak", "-o", "c.pak"},
                                             {"pack", "--new", "out", "--pak-version", "3", "-o", "c.pak"},
                                             {"pack", "--new", "data.pak", "out", "-o", "c.pak"}}) {
    EXPECT_EQ(RunLoud(usage).status, 2);
  }
  EXPECT_FALSE(fs::exists(Path("c.pak")));
}

TEST_F(PackCliTest, NewArchiveOfAFolderAndAFileNamedPack) {
  const Result made = RunLoud({"pack", "--new", "--pak-version", "2", "out/data_pak", "-o", "all.pak"});
  EXPECT_EQ(made.status, 0) << made.err;
  const std::vector<uint8_t> archive = ReadFileBytes(Path("all.pak"));
  ASSERT_GT(archive.size(), 10u);
  EXPECT_EQ(std::string(archive.begin() + 1, archive.begin() + 6), "PACK2");
  // Converting it again gives the folder's files back.
  EXPECT_EQ(Run({"-f", "png", "-o", "again", "all.pak"}).status, 0);
  EXPECT_EQ(ReadFileBytes(Path("again/all_pak/readme.txt")),
            ReadFileBytes(Path("out/data_pak/readme.txt")));

  // A file called pack is converted when it is named as a path.
  WriteFileText(Path("pack"), "not a game file");
  const Result converted = Run({"./pack"});
  EXPECT_EQ(converted.status, 1);
  EXPECT_NE(converted.err.find("対応していないファイルです"), std::string::npos);
}

}  // namespace
}  // namespace tova::test
