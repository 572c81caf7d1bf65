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
                                             {"pack", "--new", "data.pak", "out", "-o", "c.pak"},
                                             {"pack", "--n", "out", "-o", "c.pak"}}) {  // --new or --null
    EXPECT_EQ(RunLoud(usage).status, 2);
  }
  EXPECT_FALSE(fs::exists(Path("c.pak")));
}

// The conversion's options that pack would only ignore are refused by the
// name they were given under, grouped, long, abbreviated or with a value;
// the ones it reads still work, as do its own shortened, so an unedited
// folder still packs back, on one thread or several.
TEST_F(PackCliTest, RefusesTheConversionOptionsItDoesNotUse) {
  const struct {
    std::vector<std::string> options;
    const char* named;
  } refused[] = {
      {{"-l", "6"}, "-l"},
      {{"--lev", "6"}, "--level"},  {{"-t"}, "-t"},                 {{"-O"}, "-O"},
      {{"-k"}, "-k"},               {{"--json"}, "--json"},         {{"-v"}, "-v"},
      {{"-qv"}, "-v"},              {{"-T", "list.txt"}, "-T"},     {{"-0"}, "-0"},
      {{"--log", "p.log"}, "--log"}, {{"--log-utf8", "p.log"}, "--log-utf8"},
      {{"--version"}, "--version"}, {{"-l", "12"}, "-l"},
  };
  WriteFileText(Path("list.txt"), "data.pak\n");
  for (const auto& row : refused) {
    std::vector<std::string> arguments = {"pack", "-f", "png"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.insert(arguments.end(), {"data.pak", "out/data_pak", "-o", "refused.pak"});
    const Result result = RunLoud(arguments);
    EXPECT_EQ(result.status, 2) << row.named;
    EXPECT_EQ(result.err, std::string("tovaconv pack: option '") + row.named +
                              "' does not apply to pack\n"
                              "Try 'tovaconv pack --help' for more information.\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(fs::exists(Path("refused.pak")));
  EXPECT_FALSE(fs::exists(Path("p.log")));

  ASSERT_EQ(Run({"--raw", "-o", "raw", "data.pak"}).status, 0);
  const std::vector<std::vector<std::string>> accepted = {
      {"-q", "--format=png", "--include", "*", "--exclude", "no-such-entry", "data.pak",
       "out/data_pak", "--output=a.pak"},
      {"--quiet", "-f", "png", "--pga-key", "5A3CE1079B42D86F", "data.pak", "out/data_pak", "-o",
       "b.pak"},
      {"-qf", "png", "-j", "2", "--ad", "data.pak", "out/data_pak", "-o", "c.pak"},
      {"--raw", "--jobs=1", "data.pak", "raw/data_pak", "-o", "d.pak"},
  };
  for (size_t i = 0; i < accepted.size(); ++i) {
    std::vector<std::string> arguments = {"pack"};
    arguments.insert(arguments.end(), accepted[i].begin(), accepted[i].end());
    const Result result = RunLoud(arguments);
    EXPECT_EQ(result.status, 0) << i << ": " << result.err;
    const std::string made = Path(std::string(1, char('a' + i)) + ".pak");
    EXPECT_EQ(ReadFileBytes(made), ReadFileBytes(Path("data.pak"))) << i;
  }
  const Result help = RunLoud({"pack", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-q, --quiet"), std::string::npos);
}

TEST_F(PackCliTest, NewArchiveOfAFolderAndAFileNamedPack) {
  const Result made = RunLoud({"pack", "--ne", "--pak-v=2", "out/data_pak", "-o", "all.pak"});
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

#ifdef TOVACONV_MAKE_CORPUS
// The benchmark corpus at a small scale packs back into itself after a
// conversion with every setting.
TEST_F(PackCliTest, BenchmarkCorpusPacksBackByteForByte) {
  const std::string make = Quote(TOVACONV_MAKE_CORPUS) + " " + Quote(Path("corpus")) + " 0.02 >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::vector<std::vector<std::string>> settings = {
      {"-f", "bmp"}, {"-f", "png"}, {"-f", "png-alpha"}, {"--raw"}};
  int run = 0;
  for (const std::vector<std::string>& setting : settings) {
    for (const std::string archive : {"game", "conv_rgba"}) {
      SCOPED_TRACE(setting[0] + " " + setting.back() + " " + archive);
      const std::string out = "c" + std::to_string(run), made = "n" + std::to_string(run++) + ".pak";
      std::vector<std::string> convert = {"-l", "1", "-o", out, "corpus/" + archive + ".pak"};
      convert.insert(convert.begin(), setting.begin(), setting.end());
      ASSERT_EQ(Run(convert).status, 0);
      std::vector<std::string> pack = {"pack", "corpus/" + archive + ".pak", out + "/" + archive + "_pak",
                                       "-o", made};
      pack.insert(pack.begin() + 1, setting.begin(), setting.end());
      const Result packed = RunLoud(pack);
      EXPECT_EQ(packed.status, 0) << packed.err;
      EXPECT_TRUE(ReadFileBytes(Path(made)) == ReadFileBytes(Path("corpus/" + archive + ".pak")));
      fs::remove_all(Path(out));
      fs::remove(Path(made));
    }
  }
}
#endif

}  // namespace
}  // namespace tova::test
