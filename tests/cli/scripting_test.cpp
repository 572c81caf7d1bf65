// The command line as scripts use it: the listing against what a real run
// writes, JSON lines, entry selection, raw entries, the log files, the
// summary and the small habits of option parsing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "samples/sample_writer.h"
#include "tests/cli/cli_process.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

namespace fs = std::filesystem;
using test::CliTest;
using test::Quote;
using test::ReadText;
using test::Result;

// Every file below a directory, as relative paths, sorted.
std::vector<std::string> FilesBelow(const fs::path& directory) {
  std::vector<std::string> files;
  if (!fs::exists(directory)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(directory).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

class ScriptingTest : public CliTest {
 protected:
  // The sample set in the work directory; returns the file names.
  std::vector<std::string> WriteSamples() {
    std::vector<std::string> names;
    for (const samples::SampleFile& file : samples::BuildSampleSet()) {
      test::WriteFileBytes(Path(file.fileName), file.bytes);
      names.push_back(file.fileName);
    }
    return names;
  }
};

// The listing names exactly the files that a real run writes into an empty
// base, collisions inside the run included (an archive given twice, and a
// PGA beside a sheet that both land in convert/), and writes nothing.
TEST_F(ScriptingTest, ListingNamesWhatARealRunWritesAndWritesNothing) {
  std::vector<std::string> inputs = WriteSamples();
  inputs.push_back(inputs.front());
  test::WriteFileBytes(Path("rune.pga"), samples::SamplePga());  // convert/rune.png as the sheet's
  inputs.push_back("rune.pga");
  // Inside one archive: a file where a later entry needs a directory, and
  // two entries that sniffing gives one name.
  test::WriteFileBytes(Path("clash.pak"),
                       samples::BuildPakV2({{"x", {'f'}},
                                            {"x/y.txt", {'y'}},
                                            {"pic.png", {'d'}},
                                            {"pic.dat", samples::MakePng(2, 2, false)},
                                            {"pic", samples::MakePng(2, 2, true)}}));
  inputs.push_back("clash.pak");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-f", "png"}, {"-f", "png-alpha"}, {"--raw"}}) {
    std::string shown;
    for (const std::string& o : options) shown += o + " ";
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-t", "-o", "listed"});
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const Result listed = Run(arguments);
    EXPECT_EQ(listed.status, 0) << shown << listed.err;
    EXPECT_FALSE(fs::exists(Path("listed"))) << shown;  // not even the base

    std::vector<std::string> paths;
    for (const std::string& line : Lines(listed.out)) {
      const std::vector<std::string> fields = Fields(line);
      ASSERT_EQ(fields.size(), 3u) << line;
      paths.push_back(fields[2]);
    }
    std::sort(paths.begin(), paths.end());

    arguments = options;
    arguments.insert(arguments.end(), {"-o", "real"});
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    EXPECT_EQ(Run(arguments).status, 0) << shown;
    EXPECT_EQ(paths, FilesBelow(Path("real"))) << shown;
    EXPECT_GT(paths.size(), 40u) << shown;
    fs::remove_all(Path("real"));
  }
}

// A bitmap look-alike that is not converted is kept as stored with a line
// that says why: in a run (exit 1, the copy unchanged) and in a listing (the
// same line, nothing written); --raw writes every entry as stored and says
// nothing.
TEST_F(ScriptingTest, BitmapsKeptAsStoredAreLoggedInEveryModeButRaw) {
  samples::Bytes twoBits = samples::MakeBmp(samples::BmpKind::Palette4, 4, 2);
  twoBits[28] = 2;  // biBitCount
  test::WriteFileBytes(Path("kept.pak"), samples::BuildPakV2({{"odd.bmp", twoBits}}));
  const std::string line = "ビットマップとして変換できないため、そのまま出力しました(画像出力): 2ビット: ";
  const struct {
    std::vector<std::string> options;
    bool logged;
  } modes[] = {
      {{"-o", "run"}, true},
      {{"-f", "png", "-o", "run"}, true},
      {{"-t", "-o", "run"}, true},
      {{"--raw", "-o", "run"}, false},
  };
  for (const auto& mode : modes) {
    std::vector<std::string> arguments = mode.options;
    arguments.push_back("kept.pak");
    const Result result = Run(arguments);
    std::string shown;
    for (const std::string& o : mode.options) shown += o + " ";
    EXPECT_EQ(result.status, mode.logged ? 1 : 0) << shown << result.err;
    EXPECT_EQ(result.err, mode.logged ? line + Path("run/kept_pak/odd.bmp") + "(" +
                                            Path("kept.pak") + "/odd.bmp)\n"
                                      : "")
        << shown;
    if (mode.options[0] != "-t") {
      EXPECT_EQ(test::ReadFileBytes(Path("run/kept_pak/odd.bmp")), twoBits) << shown;
    }
    fs::remove_all(Path("run"));
  }
}

#ifdef TOVACONV_MAKE_CORPUS
// The same on the benchmark corpus at a small scale: a game's proportions
// of bitmaps, voices, scripts and tables, and its largest bitmap.
TEST_F(ScriptingTest, ListingOfTheBenchmarkCorpusNamesWhatARealRunWrites) {
  const std::string make = Quote(TOVACONV_MAKE_CORPUS) + " " + Quote(Path("corpus")) + " 0.02 >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::vector<std::string> inputs = {"corpus/game.pak", "corpus/conv_rgba.pak", "corpus/game.pak"};
  for (const char* format : {"bmp", "png-alpha"}) {
    std::vector<std::string> arguments = {"-t", "-l", "1", "-f", format, "-o", "listed"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const Result listed = Run(arguments);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_FALSE(fs::exists(Path("listed")));
    std::vector<std::string> paths;
    for (const std::string& line : Lines(listed.out)) paths.push_back(Fields(line).back());
    std::sort(paths.begin(), paths.end());

    arguments = {"-l", "1", "-f", format, "-o", "real"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    EXPECT_EQ(Run(arguments).status, 0);
    EXPECT_EQ(paths, FilesBelow(Path("real"))) << format;
    EXPECT_GT(paths.size(), 100u);
    fs::remove_all(Path("real"));
  }
}
#endif

// What is already in the base does not change the listing, and stays as it was.
TEST_F(ScriptingTest, ListingIgnoresAndKeepsWhatTheBaseHolds) {
  test::WriteFileBytes(Path("rune.chr"), samples::SampleChr());
  test::WriteFileText(Path("base/convert/rune.png"), "mine");
  const Result result = Run({"-t", "-o", "base", "rune.chr"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Lines(result.out),
            (std::vector<std::string>{"chr-sheet\t347\tconvert/rune.png",
                                      "chr-frame\t188\tconvert/rune_chrface.png",
                                      "chr-frame\t285\tconvert/rune_chrbody.png",
                                      "chr-frame\t110\tconvert/rune_chr003.png",
                                      "chr-list\t140\tconvert/rune.txt"}));
  EXPECT_EQ(FilesBelow(Path("base")), std::vector<std::string>{"convert/rune.png"});
  EXPECT_EQ(ReadText(Path("base/convert/rune.png")), "mine");
}

// Kinds and sizes: a bitmap's size is not known before it is converted.
TEST_F(ScriptingTest, ListingShowsKindsAndKnownSizes) {
  test::WriteFileBytes(Path("a.pak"),
                       samples::BuildPakV2({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 3, 2)},
                                            {"x.dat", {1, 2, 3}},
                                            {"s/v.ogg", samples::MakeOgg()},
                                            {"inner.pak", samples::BuildPakV1({{"a", {'a'}}})}}));
  const Result result = Run({"-t", "a.pak"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[0], "bitmap 3x2 24\t-\ta_pak/pic.bmp");
  EXPECT_EQ(lines[1], "data\t3\ta_pak/x.dat");
  EXPECT_EQ(Fields(lines[2])[0], "ogg");
  EXPECT_EQ(Fields(lines[2])[2], "s/v.ogg" == std::string() ? "" : "a_pak/s/v.ogg");
  EXPECT_EQ(Fields(lines[3])[0], "data");  // an archive inside an archive is one entry
  EXPECT_EQ(Fields(lines[3])[2], "a_pak/inner.pak");
}

// Every JSON line parses; every output a run reports exists with its bytes,
// and a log line comes as one object too.
TEST_F(ScriptingTest, JsonLinesParseAndTheirOutputsExist) {
  std::vector<std::string> inputs = WriteSamples();
  test::WriteFileText(Path("odd \"name\".bin"), "x");
  inputs.push_back("odd \"name\".bin");
  std::vector<std::string> arguments = {"--json", "-f", "png", "-o", "out"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const Result run = Run(arguments);
  EXPECT_EQ(run.status, 1);
  test::WriteFileText(Path("lines.json"), run.out);

  arguments[0] = "-t";
  arguments.insert(arguments.begin(), "--json");
  arguments[5] = "listed";
  const Result listed = Run(arguments);
  test::WriteFileText(Path("listed.json"), listed.out);

  // Python's json module is the independent reader.
  const std::string check = R"(
import json, os, sys
written, logged, listed = set(), 0, set()
for line in open('lines.json', encoding='utf-8'):
    o = json.loads(line)
    if o['status'] == 'written':
        p = os.path.join('out', o['output'])
        assert os.path.isfile(p), p
        assert os.path.getsize(p) == o['bytes'], p
        assert o['size'] is None or o['kind'].startswith('bitmap') is False
        written.add(o['output'])
    else:
        assert o['status'].startswith('対応していないファイルです('), o
        assert o['entry'].endswith('odd "name".bin'), o
        logged += 1
for line in open('listed.json', encoding='utf-8'):
    o = json.loads(line)
    assert 'status' not in o or o['entry'].endswith('.bin'), o
    if 'kind' in o: listed.add(o['output'])
files = set()
for base, _, names in os.walk('out'):
    files |= {os.path.relpath(os.path.join(base, n), 'out') for n in names}
assert written == files, (written ^ files)
assert listed == files, (listed ^ files)
assert logged == 1
print('ok')
)";
  test::WriteFileText(Path("check.py"), check);
  const std::string command = "cd " + Quote(work_.path().string()) + " && python3 check.py 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  std::string said;
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) said.append(buffer, n);
  pclose(pipe);
  EXPECT_EQ(said, "ok\n");
}

// Include and exclude patterns against the trees they leave. Unchosen
// entries are neither written nor counted; a CHR's frames and list follow
// their sheet; files given directly are always converted.
TEST_F(ScriptingTest, IncludeAndExcludeChooseArchiveEntries) {
  const samples::Bytes chr = samples::SampleChr();
  test::WriteFileBytes(Path("g.pak"), samples::BuildPakV2({
                                          {"bg/Sky.BMP", samples::MakeBmp(samples::BmpKind::Rgb24, 2, 2)},
                                          {"bg/deep/sea.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 2, 2)},
                                          {"se/a.ogg", samples::MakeOgg()},
                                          {"chara/rune.chr", chr},
                                          {samples::Sjis(u8"文字/テキスト.txt"), {'t'}},
                                          {"top.dat", {'d'}},
                                      }));
  test::WriteFileBytes(Path("solo.chr"), chr);
  const std::vector<std::string> chrFiles = {"g_pak/chara/rune.png", "g_pak/chara/rune.txt",
                                             "g_pak/chara/rune_chr003.png",
                                             "g_pak/chara/rune_chrbody.png",
                                             "g_pak/chara/rune_chrface.png"};
  const std::vector<std::string> solo = {"convert/solo.png", "convert/solo.txt",
                                         "convert/solo_chr003.png", "convert/solo_chrbody.png",
                                         "convert/solo_chrface.png"};
  const std::vector<std::string> all = {"g_pak/bg/Sky.bmp", "g_pak/bg/deep/sea.bmp", "g_pak/se/a.ogg",
                                        "g_pak/top.dat", "g_pak/文字/テキスト.txt"};
  const struct Row {
    std::vector<std::string> patterns;
    std::vector<std::string> archive;  // what is written below g_pak
    uint32_t entries;                  // entries counted in the summary
    std::string unmatched;             // the include said to match nothing
  } rows[] = {
      {{}, all, 6 + 5 + 5, ""},
      {{"--include", "*"}, all, 6 + 5 + 5, ""},
      {{"--include", "bg/*"}, {"g_pak/bg/Sky.bmp", "g_pak/bg/deep/sea.bmp"}, 2 + 5, ""},
      {{"--include", "bg/*.bmp"}, {"g_pak/bg/Sky.bmp"}, 1 + 5, ""},
      {{"--include", "bg"}, {"g_pak/bg/Sky.bmp", "g_pak/bg/deep/sea.bmp"}, 2 + 5, ""},
      {{"--include", "deep/"}, {"g_pak/bg/deep/sea.bmp"}, 1 + 5, ""},
      {{"--include", "/deep"}, {}, 0 + 5, "/deep"},
      {{"--include", "*.ogg"}, {"g_pak/se/a.ogg"}, 1 + 5, ""},
      {{"--include", "*.bmp"}, {"g_pak/bg/Sky.bmp", "g_pak/bg/deep/sea.bmp"}, 2 + 5, ""},
      {{"--include", "*.BMP", "--exclude", "deep"}, {"g_pak/bg/Sky.bmp"}, 1 + 5, ""},
      {{"--include", "?op.dat"}, {"g_pak/top.dat"}, 1 + 5, ""},
      {{"--include", "[at]*.[do]??"}, {"g_pak/se/a.ogg", "g_pak/top.dat"}, 2 + 5, ""},
      {{"--include", "文字/*.TXT"}, {"g_pak/文字/テキスト.txt"}, 1 + 5, ""},
      {{"--include", "rune.chr"}, chrFiles, 1 + 5 + 5, ""},
      {{"--exclude", "**"}, {}, 0 + 5, ""},
      {{"--include", "bg/*", "--exclude", "bg/*"}, {}, 0 + 5, "bg/*"},
      {{"--include", "se/*.ogg", "--include", "*.wav", "--include", "top.*"},
       {"g_pak/se/a.ogg", "g_pak/top.dat"}, 2 + 5, "*.wav"},
  };
  int number = 0;
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& p : row.patterns) shown += p + " ";
    const std::string out = "out" + std::to_string(number++);
    std::vector<std::string> arguments = row.patterns;
    arguments.insert(arguments.end(), {"-o", out, "g.pak", "solo.chr"});
    const Result result = RunLoud(arguments);
    std::vector<std::string> expected = row.archive;
    if (row.patterns.empty() || row.archive == all) {
      expected.insert(expected.end(), chrFiles.begin(), chrFiles.end());
    }
    expected.insert(expected.end(), solo.begin(), solo.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesBelow(Path(out)), expected) << shown;
    const std::string counted = "entries " + std::to_string(row.entries) + "/" + std::to_string(row.entries) + ",";
    EXPECT_NE(result.err.find(counted), std::string::npos) << shown << result.err;
    if (row.unmatched.empty()) {
      EXPECT_EQ(result.status, 0) << shown << result.err;
      EXPECT_EQ(result.err.find("matched no entry"), std::string::npos) << shown << result.err;
    } else {
      EXPECT_EQ(result.status, 1) << shown << result.err;
      EXPECT_EQ(Lines(result.err).front(), "tovaconv: --include '" + row.unmatched + "' matched no entry")
          << shown << result.err;
    }
  }
}

// An entry outside the chosen set is never logged, even when its name would
// be refused; a PGA or CHR found in a folder is matched by its path below
// the folder, while an archive there is always opened.
TEST_F(ScriptingTest, UnchosenEntriesAndFolderFilesStaySilent) {
  test::WriteFileBytes(Path("in/ok.pak"),
                       samples::BuildPakV2({{"../x.bin", {'x'}}, {"ok/a.dat", {'a'}}}));
  test::WriteFileBytes(Path("in/cg/one.pga"), samples::SamplePga());
  test::WriteFileBytes(Path("in/two.pga"), samples::SamplePga());
  const Result result = Run({"--include", "ok/**", "--include", "cg/", "-o", "out", "in"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(FilesBelow(Path("out")),
            (std::vector<std::string>{"in/cg/convert/one.png", "in/ok_pak/ok/a.dat"}));
  // Without the filter the refused name is logged as before.
  EXPECT_EQ(Run({"-o", "all", "in"}).status, 1);
}

TEST_F(ScriptingTest, PatternsThatAreNoPatternsAreUsageErrors) {
  test::WriteFileText(Path("a.bin"), "x");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--include", "", "a.bin"}, {"--exclude", "\xFF", "a.bin"},
        {"--include"}}) {
    EXPECT_EQ(Run(arguments).status, 2) << arguments[0];
  }
}

// --raw writes every entry exactly as stored: no bitmap, PGA or CHR is
// converted, sniffed extensions are still added.
TEST_F(ScriptingTest, RawEntriesAreTheArchivesBytes) {
  // An archive holds no empty entry; the sample archive's one is left out.
  std::vector<samples::PakMember> members = samples::SamplePakV2Members();
  std::erase_if(members, [](const samples::PakMember& m) { return m.data.empty(); });
  test::WriteFileBytes(Path("v.pak"), samples::BuildPakV2(members));
  const Result result = Run({"--raw", "-t", "v.pak"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), members.size()) << result.out;
  ASSERT_EQ(Run({"--raw", "-f", "png", "v.pak"}).status, 0);
  for (size_t i = 0; i < members.size(); ++i) {
    const std::vector<std::string> fields = Fields(lines[i]);
    EXPECT_EQ(fields[0], "pak-entry") << lines[i];
    EXPECT_EQ(fields[1], std::to_string(members[i].data.size())) << lines[i];
    EXPECT_EQ(test::ReadFileBytes(Path(fields[2])), members[i].data) << lines[i];
  }
}

// -v prints the path of every output as it was claimed, its exact bytes:
// the second run's names are the claimed ones with underscores.
TEST_F(ScriptingTest, VerbosePrintsEveryClaimedPath) {
  const std::string name = "caf\xC3\xA9\xFF.pga";  // é and a byte that is no text
  test::WriteFileBytes(Path(name), samples::SamplePga());
  Result result = Run({"-v", name});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, Path("convert/caf\xC3\xA9\xFF.png") + "\n");
  result = Run({"-qv", name});
  EXPECT_EQ(result.out, Path("convert/_caf\xC3\xA9\xFF.png") + "\n");
  EXPECT_TRUE(fs::is_regular_file(Path("convert/_caf\xC3\xA9\xFF.png")));
}

// A value option may close a group of flags; "-" is no file name.
TEST_F(ScriptingTest, ValueOptionClosesAGroupOfFlags) {
  test::WriteFileBytes(Path("a.pak"),
                       samples::BuildPakV2({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 3, 2)}}));
  Result result = RunLoud({"-qo", "grouped", "-ql", "0", "-qf", "png", "a.pak"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");  // -q: no summary either
  EXPECT_TRUE(fs::is_regular_file(Path("grouped/a_pak/pic.png")));
  result = RunLoud({"-qvo", "attached", "-ql6", "-t", "a.pak"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "bitmap 3x2 24\t-\ta_pak/pic.bmp\n");

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-"}, {"a.pak", "-"}, {"-qx", "a.pak"}, {"-qo"}, {"--log"}}) {
    result = Run(arguments);
    EXPECT_EQ(result.status, 2) << arguments[0];
    EXPECT_NE(result.err.find("usage: tovaconv"), std::string::npos) << result.err;
  }
  result = Run({"-"});
  EXPECT_EQ(result.err.rfind("tovaconv: '-': reading from standard input is not supported", 0), 0u)
      << result.err;
  // After "--" a "-" is a file like any other.
  test::WriteFileText(Path("-"), "x");
  result = Run({"--", "-"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "対応していないファイルです(" + Path("-") + ")\n");
}

// The log files hold every log line in the order logged: code page 932 with
// CR LF, or UTF-8; an existing file is never replaced.
TEST_F(ScriptingTest, LogFilesKeepEveryLineInOrder) {
  test::WriteFileText(Path("b.bin"), "x");
  test::WriteFileText(Path("ソ.bin"), "x");
  const Result result = Run({"--log", "run.log", "--log-utf8", "run-utf8.log", "b.bin", "ソ.bin"});
  EXPECT_EQ(result.status, 1);
  const std::string unsupported = samples::Sjis(u8"対応していないファイルです");
  EXPECT_EQ(ReadText(Path("run.log")), unsupported + "(" + Path("b.bin") + ")\r\n" + unsupported +
                                           "(" + Path("") + samples::Sjis(u8"ソ") + ".bin)\r\n");
  EXPECT_EQ(ReadText(Path("run-utf8.log")), "対応していないファイルです(" + Path("b.bin") +
                                                ")\n対応していないファイルです(" + Path("ソ.bin") + ")\n");

  const Result again = Run({"--log", "run.log", "b.bin"});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("'run.log' exists"), std::string::npos) << again.err;
  EXPECT_EQ(ReadText(Path("run.log")).size(), 2 * (unsupported.size() + 4) + Path("b.bin").size() +
                                                  Path("").size() + 6);
}

// Folders stand for the files beneath them (below the folder's name); a
// bad item among the arguments is logged and the rest is converted, and the
// listing of such a run still names exactly what it writes.
TEST_F(ScriptingTest, FoldersAmongBadItems) {
  fs::create_directories(Path("disc1/sub"));
  fs::create_directories(Path("disc2"));
  test::WriteFileBytes(Path("disc1/rune.chr"), samples::SampleChr());
  test::WriteFileBytes(Path("disc1/sub/data.pak"), samples::BuildPakV2({{"a.txt", {'a'}}}));
  test::WriteFileText(Path("disc1/notes.bin"), "not a game file");  // skipped silently
  test::WriteFileBytes(Path("disc2/data.pak"), samples::BuildPakV2({{"a.txt", {'b'}}}));
  test::WriteFileBytes(Path("lone.pga"), samples::SamplePga());
  // lone.pga twice, with folders between: the second finds the first's name taken.
  const std::vector<std::string> inputs = {"lone.pga", "disc1", "gone", "disc2/", "lone.pga"};
  const std::vector<std::string> expected = {
      "convert/_lone.png",       "convert/lone.png",        "disc1/convert/rune.png",        "disc1/convert/rune.txt",
      "disc1/convert/rune_chr003.png", "disc1/convert/rune_chrbody.png",
      "disc1/convert/rune_chrface.png", "disc1/sub/data_pak/a.txt", "disc2/data_pak/a.txt"};

  std::vector<std::string> arguments = {"-t", "-o", "listed"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const Result listed = Run(arguments);
  std::vector<std::string> paths;
  for (const std::string& line : Lines(listed.out)) paths.push_back(Fields(line).back());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, expected);

  arguments = {"-o", "out"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const Result result = RunLoud(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Lines(result.err).front(),
            "ファイルが開けませんでした(抽出スレッド最上位)(" + Path("gone") + ")");
  EXPECT_NE(result.err.find("tovaconv: files 7/7, entries 9/9, 9 outputs written, "),
            std::string::npos) << result.err;
  EXPECT_NE(result.err.find(", 2 files skipped, 1 line logged, "), std::string::npos) << result.err;
  EXPECT_EQ(FilesBelow(Path("out")), expected);
  EXPECT_EQ(ReadText(Path("out/disc2/data_pak/a.txt")), "b");
}

// The summary line counts what happened; after a stop it says how far the
// job got.
TEST_F(ScriptingTest, SummaryLineAlsoAfterAStop) {
  test::WriteFileBytes(Path("a.pak"), samples::BuildPakV2({{"x.txt", {'h', 'i', '!'}}, {"y.txt", {'y'}}}));
  test::WriteFileText(Path("b.bin"), "x");
  Result result = RunLoud({"a.pak", "b.bin"});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> lines = Lines(result.err);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[1].rfind("tovaconv: files 2/2, entries 2/2, 2 outputs written, 4 bytes written, "
                           "1 file skipped, 1 line logged, ", 0),
            0u)
      << lines[1];

  std::vector<samples::PakMember> members;
  for (int i = 0; i < 20000; ++i) members.push_back({"e" + std::to_string(i) + ".txt", {'x'}});
  test::WriteFileBytes(Path("huge.pak"), samples::BuildPakV2(members));
  const fs::path err = capture_.path() / "err";
  const std::string command =
      "cd " + Quote(work_.path().string()) + " && { " + Quote(TOVACONV_BINARY) +
      " huge.pak b.bin 2>" + Quote(err.string()) + " </dev/null & pid=$!; i=0; " +
      "while [ ! -d huge_pak ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; " +
      "kill -INT $pid; wait $pid; }";
  std::system(command.c_str());
  const std::vector<std::string> stopped = Lines(ReadText(err));
  ASSERT_EQ(stopped.size(), 2u) << ReadText(err);
  EXPECT_EQ(stopped[0], "ユーザによる中断が発生しました");
  // The stopped archive counts as done with all its entries; the next file
  // was never tried, and fewer outputs than entries were written.
  const std::regex summary(
      "tovaconv: stopped: files 1/2, entries 20000/20000, ([0-9]+) outputs? written, "
      "([0-9]+) bytes? written, 0 files skipped, 1 line logged, [0-9]+\\.[0-9][0-9] s");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(stopped[1], match, summary)) << stopped[1];
  EXPECT_EQ(match[1], match[2]);  // one byte per entry
  EXPECT_LT(std::stoul(match[1]), 20000u);
}

// Under a terminal of 50 columns (script gives the program one; its width
// comes from COLUMNS) no drawn progress line is wider than 49 columns.
TEST_F(ScriptingTest, ProgressLineFitsTheTerminalWidth) {
  fs::create_directories(Path("a rather long directory name/that goes on and on"));
  test::WriteFileBytes(Path("a rather long directory name/that goes on and on/data.pak"),
                       samples::BuildPakV2({{"a.txt", {'h', 'i'}}}));
  for (const int width : {50, 20}) {
    const fs::path screen = capture_.path() / "screen";
    const std::string command = "cd " + Quote(work_.path().string()) + " && COLUMNS=" +
                                std::to_string(width) + " script -qec " +
                                Quote(Quote(TOVACONV_BINARY) +
                                      " -o out 'a rather long directory name/that goes on and on/data.pak'") +
                                " /dev/null </dev/null >" + Quote(screen.string());
    std::system(command.c_str());
    const std::string drawn = ReadText(screen);
    size_t lines = 0;
    for (size_t at = drawn.find("\r\x1b[Kfiles "); at != std::string::npos;
         at = drawn.find("\r\x1b[Kfiles ", at + 1)) {
      size_t end = drawn.find_first_of("\r\n", at + 1);
      if (end == std::string::npos) end = drawn.size();
      const std::string line = drawn.substr(at + 4, end - at - 4);
      EXPECT_LE(line.size(), static_cast<size_t>(width - 1)) << line;
      ++lines;
    }
    EXPECT_GT(lines, 2u) << drawn;
    // At 50 the source's tail still shows; at 20 the counters are cut.
    const std::string last = width == 50 ? "files 1/1  entries 1/1  outputs 1  ...on/data.pak"
                                         : "files 1/1  entries ";
    EXPECT_NE(drawn.find("\r\x1b[K" + last + "\r"), std::string::npos) << drawn;
    fs::remove_all(Path("out"));
  }
}

}  // namespace
}  // namespace tova
