// The sample game files converted end to end by the job driver: archive
// directories with subdirectories, converted PGA and CHR members, sniffed
// extensions, and a second run that writes beside the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/conversion_job.h"
#include "samples/sample_writer.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {

namespace fs = std::filesystem;
using samples::Bytes;

struct Log {
  std::vector<std::string> lines;
};

void RecordLog(void* user, const char* message, const char* name) {
  static_cast<Log*>(user)->lines.push_back(Utf8(message) + " (" + Utf8(name ? name : "") + ")");
}
int AsPng(void*) { return IMAGE_FORMAT_PNG; }

fs::path U8Path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

class SampleConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& file : samples::BuildSampleSet()) {
      WriteFileBytes(in.path() / U8Path(file.fileName), file.bytes);
      names.push_back(file.fileName);
    }
  }

  // Converts every sample file into `out`; the log lines.
  std::vector<std::string> Convert() {
    ConversionJob* job = CreateConversionJob();
    EXPECT_NE(job, nullptr);
    std::string buffer = in.native();
    buffer.push_back('\0');
    for (const std::string& name : names) {
      buffer += name;  // the exact names on disk
      buffer.push_back('\0');
    }
    buffer.push_back('\0');
    EXPECT_TRUE(ParseFileSelection(&job->selection, buffer.data()));
    EXPECT_TRUE(SetConversionJobOutputBase(job, out.native().c_str()));
    Log log;
    SetLogMessage(job->jobContext, RecordLog, &log);
    SetImageFormatQuery(job->jobContext, AsPng, nullptr);
    RunConversionJob(job);
    return log.lines;
  }

  // Every file below `out` by its relative path, written with '/'.
  std::map<std::string, Bytes> Tree() const {
    std::map<std::string, Bytes> tree;
    for (const auto& entry : fs::recursive_directory_iterator(out.path())) {
      if (!entry.is_regular_file()) continue;
      const std::u8string relative = entry.path().lexically_relative(out.path()).generic_u8string();
      tree[std::string(relative.begin(), relative.end())] = ReadFileBytes(entry.path());
    }
    return tree;
  }

  TempDir in;
  TempDir out;
  std::vector<std::string> names;
};

std::vector<std::string> Keys(const std::map<std::string, Bytes>& tree) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree) keys.push_back(key);
  return keys;
}

TEST_F(SampleConversionTest, EveryMemberLandsUnderItsOwnName) {
  EXPECT_EQ(Convert(), std::vector<std::string>{});
  const auto tree = Tree();
  std::vector<std::string> expected{
      "convert/rune.png",
      "convert/rune.txt",
      "convert/rune_chr003.png",
      "convert/rune_chrbody.png",
      "convert/rune_chrface.png",
      "convert/タイトル.png",
      "data_pak/bg/map_4bit.png",
      "data_pak/bg/night_rle8.png",
      "data_pak/bg/夕焼け.png",
      "data_pak/bgm/opening.ogg",
      "data_pak/chara/トヴァ.png",
      "data_pak/chara/トヴァ.txt",
      "data_pak/chara/トヴァ_chr002.png",
      "data_pak/chara/トヴァ_chr笑顔.png",
      "data_pak/chara/ルネ.png",
      "data_pak/event/ソファ.png",
      "data_pak/kinds/os2_4bit.png",
      "data_pak/kinds/os2_core_8bit.png",
      "data_pak/kinds/os2_core_short_table.png",
      "data_pak/kinds/large_1bit.png",
      "data_pak/kinds/os2_short_24bit.png",
      "data_pak/kinds/sparse_rle8.png",
      "data_pak/kinds/v2_565.png",
      "data_pak/kinds/v3_alpha.png",
      "data_pak/kinds/v4_argb1555.png",
      "data_pak/kinds/v4_masks_11_11_10.png",
      "data_pak/kinds/v5_alpha.png",
      "data_pak/kinds/v5_argb4444.png",
      "data_pak/noname00012",
      "data_pak/readme.txt",
      "data_pak/se/click.wav",
      "data_pak/ui/button_16bit.png",
      "data_pak/ui/cursor_alpha.png",
      "data_pak/ui/icon_32bit.png",
      "data_pak/ui/window_8bit.png",
      "voice_pak/bg/ソ/森.png",
      "voice_pak/bg/表紙.png",
      "voice_pak/cg/alpha.png",
      "voice_pak/chara/sister.png",
      "voice_pak/chara/sister.txt",
      "voice_pak/chara/sister_chreyes.png",
      "voice_pak/noname00006.png",
      "voice_pak/scenario/script.txt",
      "voice_pak/voice/トヴァ_001.wav",
      "voice_pak/voice/表示.ogg",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Keys(tree), expected);

  const Bytes& list = tree.at("convert/rune.txt");
  EXPECT_EQ(std::string(list.begin(), list.end()),
            "rune_chrface, x:16, y:8, width:32, height:32\r\n"
            "rune_chrbody, x:8, y:40, width:48, height:56\r\n"
            "rune_chr003, x:65535, y:0, width:16, height:16\r\n");
  EXPECT_EQ(tree.at("convert/タイトル.png"), samples::MakePng(48, 32, true, 1));
  EXPECT_EQ(tree.at("data_pak/bgm/opening.ogg"), samples::MakeOgg(4));
  const Bytes& sheetList = tree.at("data_pak/chara/トヴァ.txt");
  EXPECT_EQ(std::string(sheetList.begin(), sheetList.end()),
            Native(Sjis(u8"chara/トヴァ_chr笑顔, x:4, y:4, width:16, height:16\r\n"
                        u8"chara/トヴァ_chr002, x:4, y:24, width:16, height:16\r\n")));
}

TEST_F(SampleConversionTest, SecondRunWritesBesideTheFirstAndTouchesNothing) {
  EXPECT_EQ(Convert(), std::vector<std::string>{});
  const auto first = Tree();
  EXPECT_EQ(Convert(), std::vector<std::string>{});
  const auto both = Tree();
  for (const auto& [name, bytes] : first) {
    EXPECT_EQ(both.at(name), bytes) << name;
    // One leading underscore on the leaf of the second copy.
    const fs::path path = U8Path(name);
    const std::u8string second = (path.parent_path() / (u8"_" + path.filename().u8string())).generic_u8string();
    EXPECT_EQ(both.count(std::string(second.begin(), second.end())), 1u) << name;
  }
  EXPECT_EQ(both.size(), 2 * first.size());
  // The second copies of the lists name the second copies of the frames.
  const Bytes& list = both.at("convert/_rune.txt");
  EXPECT_EQ(std::string(list.begin(), list.end()),
            "_rune_chrface, x:16, y:8, width:32, height:32\r\n"
            "_rune_chrbody, x:8, y:40, width:48, height:56\r\n"
            "_rune_chr003, x:65535, y:0, width:16, height:16\r\n");
  const Bytes& sheetList = both.at(std::string(reinterpret_cast<const char*>(u8"data_pak/chara/_トヴァ.txt")));
  EXPECT_EQ(std::string(sheetList.begin(), sheetList.end()),
            Native(Sjis(u8"chara/_トヴァ_chr笑顔, x:4, y:4, width:16, height:16\r\n"
                        u8"chara/_トヴァ_chr002, x:4, y:24, width:16, height:16\r\n")));
}

// A sheet's files share one underscore count and one directory: a frame
// whose name is taken moves the whole sheet on to the next count (and,
// with every count of a frame taken, to the sibling directory), and the
// list names what is beside it. The files that were there stay as they were.
TEST_F(SampleConversionTest, ListNamesTheFilesItsFramesGot) {
  WriteFileText(out.path() / "convert/rune_chrbody.png", "someone else's");
  EXPECT_EQ(Convert(), std::vector<std::string>{});
  auto tree = Tree();
  const Bytes& list = tree.at("convert/_rune.txt");
  EXPECT_EQ(std::string(list.begin(), list.end()),
            "_rune_chrface, x:16, y:8, width:32, height:32\r\n"
            "_rune_chrbody, x:8, y:40, width:48, height:56\r\n"
            "_rune_chr003, x:65535, y:0, width:16, height:16\r\n");
  for (const char* name : {"convert/_rune.png", "convert/_rune_chrface.png",
                           "convert/_rune_chrbody.png", "convert/_rune_chr003.png"}) {
    EXPECT_EQ(tree.count(name), 1u) << name;
  }
  EXPECT_EQ(tree.count("convert/rune.png"), 0u);
  const std::string other = "someone else's";
  EXPECT_EQ(tree.at("convert/rune_chrbody.png"), Bytes(other.begin(), other.end()));

  fs::remove_all(out.path());
  for (int u = 0; u < 10; ++u) {
    WriteFileText(out.path() / ("convert/" + std::string(u, '_') + "rune_chr003.png"), "taken");
  }
  EXPECT_EQ(Convert(), std::vector<std::string>{});
  tree = Tree();
  const Bytes& moved = tree.at("convert01/rune.txt");
  EXPECT_EQ(std::string(moved.begin(), moved.end()),
            "rune_chrface, x:16, y:8, width:32, height:32\r\n"
            "rune_chrbody, x:8, y:40, width:48, height:56\r\n"
            "rune_chr003, x:65535, y:0, width:16, height:16\r\n");
  for (const char* name : {"convert01/rune.png", "convert01/rune_chrface.png",
                           "convert01/rune_chrbody.png", "convert01/rune_chr003.png"}) {
    EXPECT_EQ(tree.count(name), 1u) << name;
  }
  size_t beside = 0;  // rune's files in convert/: the ten that were there
  for (const auto& [name, bytes] : tree) beside += name.rfind("convert/", 0) == 0 && name.find("rune") != std::string::npos;
  EXPECT_EQ(beside, 10u);

  // The list's own name taken: the sheet moves on and the list is made for
  // its new count; the list that was there stays.
  fs::remove_all(out.path());
  WriteFileText(out.path() / "convert/rune.txt", "someone else's list");
  EXPECT_EQ(Convert(), std::vector<std::string>{});
  tree = Tree();
  EXPECT_EQ(tree.at("convert/rune.txt"), Bytes({'s','o','m','e','o','n','e',' ','e','l','s','e','\'','s',' ','l','i','s','t'}));
  const Bytes& remade = tree.at("convert/_rune.txt");
  EXPECT_EQ(std::string(remade.begin(), remade.end()),
            "_rune_chrface, x:16, y:8, width:32, height:32\r\n"
            "_rune_chrbody, x:8, y:40, width:48, height:56\r\n"
            "_rune_chr003, x:65535, y:0, width:16, height:16\r\n");
  beside = 0;
  for (const auto& [name, bytes] : tree) beside += name.rfind("convert/", 0) == 0 && name.find("rune") != std::string::npos;
  EXPECT_EQ(beside, 1u + 5u);  // the list that was there, the sheet's five
}

// Every line of a sheet's list names a file beside it, also where the file
// did not get the frame's plain name: a frame name used twice, one too long
// for a file name component (shortened on disk), bytes that are no text
// (written as %XX), and all of them again in a second run.
TEST_F(SampleConversionTest, ListNamesTheFilesOfRepeatedLongAndEscapedFrameNames) {
  if (kWindowsPaths && !KeepsLongNames(out.path())) {
    GTEST_SKIP() << "this file system cuts long names short";
  }
  std::string longName;
  for (int i = 0; i < 120; ++i) longName += Sjis(u8"絵");  // 240 bytes, 360 in UTF-8
  const Bytes frame = samples::MakePng(2, 2, false, 1);
  WriteFileBytes(in.path() / "s.chr",
                 samples::BuildChr(samples::MakePng(4, 4, false, 2),
                                   {{"face", 0, 0, 2, 2, frame},
                                    {"face", 2, 0, 2, 2, frame},
                                    {longName, 0, 2, 2, 2, frame},
                                    {"\xA0\xFD", 2, 2, 2, 2, frame}}));
  names = {"s.chr"};
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Convert(), std::vector<std::string>{}) << "run " << run;
    const auto tree = Tree();
    // The second sheet's count passes the one that the first sheet's
    // repeated frame took.
    const std::string listName = run == 0 ? "convert/s.txt" : "convert/__s.txt";
    ASSERT_EQ(tree.count(listName), 1u) << "run " << run;
    const Bytes& list = tree.at(listName);
    std::string text(list.begin(), list.end());
    size_t lines = 0;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2, ++lines) {
      const std::string line = text.substr(start, end - start);
      const std::string listed = Utf8(line.substr(0, line.find(", x:"))) + ".png";
      EXPECT_EQ(tree.count("convert/" + listed), 1u) << "run " << run << ": " << listed;
    }
    EXPECT_EQ(lines, 4u) << "run " << run;
  }
}

}  // namespace
}  // namespace tova::test
