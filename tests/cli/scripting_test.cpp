// The command line as scripts use it: the listing against what a real run
// writes, JSON lines, entry selection, raw entries, the log files, the
// summary and the small habits of option parsing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
      ASSERT_EQ(fields.size(), 4u) << line;
      // A member of clash.pak names its entry; a file of its own has none.
      const bool member = fields[3].rfind("clash_pak/", 0) == 0;
      EXPECT_EQ(fields[2] != "-", member || fields[3].find("_pak") != std::string::npos) << line;
      paths.push_back(fields[3]);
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
            (std::vector<std::string>{"chr-sheet\t347\t-\tconvert/rune.png",
                                      "chr-frame\t188\t-\tconvert/rune_chrface.png",
                                      "chr-frame\t285\t-\tconvert/rune_chrbody.png",
                                      "chr-frame\t110\t-\tconvert/rune_chr003.png",
                                      "chr-list\t140\t-\tconvert/rune.txt"}));
  EXPECT_EQ(FilesBelow(Path("base")), std::vector<std::string>{"convert/rune.png"});
  EXPECT_EQ(ReadText(Path("base/convert/rune.png")), "mine");
}

// Kinds, sizes and entries: a bitmap's size is not known before it is
// converted; the entry is the member as stored, also for what a nested PGA or
// CHR gives, and it works as a pattern; -tv closes with the totals.
TEST_F(ScriptingTest, ListingShowsKindsSizesAndEntries) {
  test::WriteFileBytes(Path("a.pak"),
                       samples::BuildPakV2({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 3, 2)},
                                            {"x.dat", {1, 2, 3}},
                                            {"s/v.ogg", samples::MakeOgg()},
                                            {"inner.pak", samples::BuildPakV1({{"a", {'a'}}})},
                                            {"cg/title.pga", samples::SamplePga()}}));
  const Result result = Run({"-t", "a.pak"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 5u) << result.out;
  EXPECT_EQ(lines[0], "bitmap 3x2 24\t-\tpic.bmp\ta_pak/pic.bmp");
  EXPECT_EQ(lines[1], "data\t3\tx.dat\ta_pak/x.dat");
  EXPECT_EQ(Fields(lines[2])[0], "ogg");
  EXPECT_EQ(Fields(lines[2])[2], "s/v.ogg");
  EXPECT_EQ(Fields(lines[2])[3], "a_pak/s/v.ogg");
  EXPECT_EQ(Fields(lines[3])[0], "data");  // an archive inside an archive is one entry
  EXPECT_EQ(Fields(lines[3])[3], "a_pak/inner.pak");
  EXPECT_EQ(Fields(lines[4])[0], "pga");
  EXPECT_EQ(Fields(lines[4])[2], "cg/title.pga");
  for (const std::string& line : lines) {
    const Result one = Run({"-t", "--include", "/" + Fields(line)[2], "a.pak"});
    EXPECT_EQ(one.out, line + "\n") << line;
  }
  const Result totals = Run({"-tv", "a.pak"});
  uint64_t bytes = 0;
  for (const std::string& line : Lines(Run({"--json", "-t", "a.pak"}).out)) {
    const std::smatch match = [&] {
      std::smatch m;
      std::regex_search(line, m, std::regex("\"bytes\":([0-9]+),\"status\""));
      return m;
    }();
    if (!match.empty()) bytes += std::stoull(match[1]);
  }
  EXPECT_EQ(Lines(totals.out).size(), 6u);
  EXPECT_EQ(Lines(totals.out).back(), "total\t" + std::to_string(bytes) + "\t5\t-");
}

// Every JSON line parses and has its type; every output a run reports
// exists with its bytes, a log line comes as one object too, a name that is
// no UTF-8 carries its exact bytes, and the closing summary has the counts of
// the summary line.
TEST_F(ScriptingTest, JsonLinesParseAndTheirOutputsExist) {
  std::vector<std::string> inputs = WriteSamples();
  test::WriteFileText(Path("odd \"name\".bin"), "x");
  inputs.push_back("odd \"name\".bin");
  test::WriteFileBytes(Path("sjis.pak"), samples::BuildPakV2({{"raw\xFF\xFE.txt", {'r'}}, {"ok/a.txt", {'a'}}}));
  inputs.push_back("sjis.pak");
  std::vector<std::string> arguments = {"--json", "-f", "png", "-o", "out"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  const Result run = RunLoud(arguments);
  EXPECT_EQ(run.status, 1);
  test::WriteFileText(Path("lines.json"), run.out);
  test::WriteFileText(Path("summary.txt"), Lines(run.err).back());

  arguments[0] = "-t";
  arguments.insert(arguments.begin(), "--json");
  arguments[5] = "listed";
  const Result listed = Run(arguments);
  test::WriteFileText(Path("listed.json"), listed.out);

  // Python's json module is the independent reader.
  const std::string check = R"(
import base64, json, os, re
written, logged, listed, exact = set(), 0, set(), set()
objects = [json.loads(line) for line in open('lines.json', 'rb')]
assert all('type' in o for o in objects), objects
assert objects[-1]['type'] == 'summary' and [o['type'] for o in objects].count('summary') == 1
for o in objects[:-1]:
    if o['type'] == 'output':
        assert o['status'] == 'written', o
        path = base64.b64decode(o['output_bytes']) if 'output_bytes' in o else o['output'].encode()
        p = os.path.join(b'out', path)
        assert os.path.isfile(p), p
        assert os.path.getsize(p) == o['bytes'], p
        assert o['entry'] is None or o['entry'] in ('ok/a.txt', 'raw%FF%FE.txt') or not o['output'].startswith('sjis'), o
        written.add(path)
        if 'output_bytes' in o: exact.add(path)
    else:
        assert o['type'] == 'log', o
        assert o['line'].startswith('対応していないファイルです('), o
        assert o['name'].endswith('odd "name".bin'), o
        logged += 1
summary = objects[-1]
said = open('summary.txt', encoding='utf-8').read()
m = re.match(r'tovaconv: files (\d+)/(\d+), entries (\d+)/(\d+), (\d+) outputs? written, (\d+) bytes? written, '
             r'(\d+) files? skipped, (\d+) lines? logged, ', said)
assert m, said
assert [int(g) for g in m.groups()] == [summary[k] for k in ('files_done', 'files_total', 'entries_done',
    'entries_total', 'outputs', 'bytes', 'files_skipped', 'lines_logged')], (said, summary)
assert summary['stopped'] is False and summary['outputs'] == len(written)
for line in open('listed.json', 'rb'):
    o = json.loads(line)
    if o['type'] == 'output':
        assert o['status'] == 'listed', o
        listed.add(base64.b64decode(o['output_bytes']) if 'output_bytes' in o else o['output'].encode())
files = set()
for base, _, names in os.walk(b'out'):
    files |= {os.path.relpath(os.path.join(base, n), b'out') for n in names}
assert written == files, (written ^ files)
assert listed == files, (listed ^ files)
assert logged == 1
assert exact == set(), exact   # names from game data are UTF-8 on disk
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

  // An input file whose name is no UTF-8: its outputs carry the exact bytes.
  test::WriteFileBytes(Path("\x83\x5C.pga"), samples::SamplePga());
  const Result raw = Run({"--json", "-o", "raw", "\x83\x5C.pga"});
  EXPECT_NE(raw.out.find("\"output_bytes\":\"" + std::string("Y29udmVydC+DXC5wbmc=") + "\""), std::string::npos)
      << raw.out;
  EXPECT_TRUE(fs::is_regular_file(Path("raw/convert/\x83\x5C.png")));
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
    EXPECT_EQ(test::ReadFileBytes(Path(fields[3])), members[i].data) << lines[i];
  }
}

// -v prints the path of every output as it was claimed: the second run's
// names are the claimed ones with underscores. A path that is not printable
// UTF-8 is escaped, the same way in -t; with -0 every record is its exact
// bytes ended by NUL.
TEST_F(ScriptingTest, VerboseAndListingRecordsAreExactOrEscaped) {
  const std::string name = "caf\xC3\xA9\xFF%.pga";  // é, a byte that is no text, and '%'
  test::WriteFileBytes(Path(name), samples::SamplePga());
  Result result = Run({"-v", name});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, Path("convert/caf\xC3\xA9%FF%25.png") + "\n");
  result = Run({"-qv0", name});
  EXPECT_EQ(result.out, Path("convert/_caf\xC3\xA9\xFF%.png") + std::string(1, '\0'));
  EXPECT_TRUE(fs::is_regular_file(Path("convert/_caf\xC3\xA9\xFF%.png")));
  result = Run({"-v", "--null", "-o", "plain", name});
  EXPECT_EQ(result.out, Path("plain/convert/caf\xC3\xA9\xFF%.png") + std::string(1, '\0'));

  // A stored name with a line break: one record either way, and the exact
  // bytes with -0, as on disk.
  test::WriteFileBytes(Path("nl.pak"), samples::BuildPakV2({{"nl\nx.txt", {'a'}}, {"plain%.txt", {'b'}}}));
  result = Run({"-t", "nl.pak"});
  EXPECT_EQ(result.out, "data\t1\tnl%0Ax.txt\tnl_pak/nl%0Ax.txt\ndata\t1\tplain%.txt\tnl_pak/plain%.txt\n");
  result = Run({"-t0", "nl.pak"});
  EXPECT_EQ(result.out, std::string("data\t1\tnl\nx.txt\tnl_pak/nl\nx.txt") + '\0' +
                            "data\t1\tplain%.txt\tnl_pak/plain%.txt" + '\0');
  ASSERT_EQ(Run({"nl.pak"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(Path("nl_pak/nl\nx.txt")));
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
  EXPECT_EQ(Lines(result.out).front(), "bitmap 3x2 24\t-\tpic.bmp\ta_pak/pic.bmp");

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-"}, {"a.pak", "-"}, {"-qx", "a.pak"}, {"-qo"}, {"--log"}}) {
    result = Run(arguments);
    EXPECT_EQ(result.status, 2) << arguments[0];
    EXPECT_NE(result.err.find("Try 'tovaconv --help'"), std::string::npos) << result.err;
  }
  result = Run({"-"});
  EXPECT_EQ(result.err.rfind("tovaconv: '-': name the files, or read their names with '-T -'", 0), 0u)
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

// A folder argument that names its folder by where it leads ("..", "./")
// goes below the physical folder's name, never outside the output base.
TEST_F(ScriptingTest, FolderArgumentsByPlaceStayInsideTheBase) {
  test::WriteFileBytes(Path("d/games/game.pak"), samples::BuildPakV2({{"a.txt", {'a'}}}));
  fs::create_directories(Path("d/games/inner"));
  EXPECT_EQ(Run({"-o", "../../dest/out", ".."}, "d/games/inner").status, 0);
  EXPECT_EQ(Run({"-o", "../dest/out", "./"}, "d/games").status, 0);
  const std::vector<std::string> files = FilesBelow(Path("d/dest"));
  EXPECT_EQ(files.size(), 2u);
  for (const std::string& file : files) EXPECT_EQ(file.rfind("out/games/game_pak/", 0), 0u) << file;
}

// A run never converts its own earlier output: the same run twice, with the
// output inside the folder or the folder as the output base, converts the
// same files.
TEST_F(ScriptingTest, SecondRunConvertsWhatTheFirstDid) {
  const samples::Bytes pak = samples::BuildPakV2({{"a.pga", samples::SamplePga()}, {"b.txt", {'b'}}});
  test::WriteFileBytes(Path("in/game.pak"), pak);
  test::WriteFileBytes(Path("g/game.pak"), pak);
  struct Case {
    std::vector<std::string> arguments;
    std::string cwd;
  };
  for (const Case& c : {Case{{"-o", "in/out", "in"}, ""}, Case{{"."}, "g"}}) {
    for (int round = 0; round < 2; ++round) {
      const Result result = RunLoud(c.arguments, c.cwd);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.err.find("tovaconv: files 1/1, entries 3/3, 2 outputs written"), std::string::npos)
          << c.arguments.back() << " round " << round << ": " << result.err;
    }
  }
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
  // The summary says how far the stopped archive got: its entries done, each
  // one output of one byte; the next file was never tried.
  const std::regex summary(
      "tovaconv: stopped: files 1/2, entries ([0-9]+)/20000, ([0-9]+) outputs? written, "
      "([0-9]+) bytes? written, 0 files skipped, 1 line logged, [0-9]+\\.[0-9][0-9] s");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(stopped[1], match, summary)) << stopped[1];
  EXPECT_EQ(match[1], match[2]);
  EXPECT_EQ(match[2], match[3]);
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
    EXPECT_GE(lines, 2u) << drawn;  // the first state and the last
    // At 50 the source's tail still shows; at 20 the counters are cut.
    const std::string last = width == 50 ? "files 1/1  entries 1/1  outputs 1  ...on/data.pak"
                                         : "files 1/1  entries ";
    EXPECT_NE(drawn.find("\r\x1b[K" + last + "\r"), std::string::npos) << drawn;
    fs::remove_all(Path("out"));
  }
}

// -O writes the bytes of the chosen outputs to stdout, exactly those a run
// writes, and nothing to disk; more than one output is warned about.
TEST_F(ScriptingTest, StdoutGetsTheOutputsBytesAndTheDiskNothing) {
  // One moment for every PNG, whichever second each run starts in.
  struct FixedMoment {
    FixedMoment() { setenv("SOURCE_DATE_EPOCH", "1000000000", 1); }
    ~FixedMoment() { unsetenv("SOURCE_DATE_EPOCH"); }
  } moment;
  test::WriteFileBytes(Path("a.pak"),
                       samples::BuildPakV2({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgba32, 3, 2)},
                                            {"x.dat", {0, 1, 2, '\n', '\r', 0xFF}},
                                            {"title.pga", samples::SamplePga()}}));
  ASSERT_EQ(Run({"-f", "png", "-o", "real", "a.pak"}).status, 0);
  for (const char* member : {"pic.bmp", "x.dat", "title.pga"}) {
    const Result one = Run({"-O", "-f", "png", "-o", "none", "--include", member, "a.pak"});
    EXPECT_EQ(one.status, 0) << member << one.err;
    EXPECT_EQ(one.err, "") << member;
    const std::string file = std::string(member) == "x.dat" ? "x.dat" : std::string(member).substr(0, std::string(member).find('.')) + ".png";
    EXPECT_EQ(one.out, ReadText(Path("real/a_pak/" + file))) << member;
  }
  EXPECT_FALSE(fs::exists(Path("none")));
  const Result all = Run({"-O", "-f", "png", "a.pak"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "tovaconv: warning: more than one output goes to standard output\n");
  EXPECT_EQ(all.out, ReadText(Path("real/a_pak/pic.png")) + ReadText(Path("real/a_pak/x.dat")) +
                         ReadText(Path("real/a_pak/title.png")));
  EXPECT_FALSE(fs::exists(Path("a_pak")));
}

// -T reads more input names from a file or from stdin, one per line or
// NUL-separated with --null.
TEST_F(ScriptingTest, FilesFromReadsNamesOfEveryKind) {
  test::WriteFileBytes(Path("a b.pga"), samples::SamplePga());
  test::WriteFileBytes(Path("nl\nname.pga"), samples::SamplePga());
  test::WriteFileText(Path("list.txt"), "a b.pga\r\n\n");
  Result result = Run({"-v", "-T", "list.txt", "-o", "one"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, Path("one/convert/a b.png") + "\n");

  const std::string names = std::string("a b.pga") + '\0' + "nl\nname.pga" + '\0';
  const fs::path input = capture_.path() / "names";
  test::WriteFileText(input, names);
  const std::string command = "cd " + Quote(work_.path().string()) + " && " + Quote(TOVACONV_BINARY) +
                              " -q -t -0 -o two -T - <" + Quote(input.string()) + " >" +
                              Quote((capture_.path() / "out").string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string records = ReadText(capture_.path() / "out");
  const std::string size = Fields(Lines(Run({"-t", "a b.pga"}).out).at(0)).at(1);
  EXPECT_EQ(records, "pga\t" + size + "\t-\tconvert/a b.png" + '\0' + "pga\t" +
                                                   size + "\t-\tconvert/nl\nname.png" + '\0');
  result = Run({"-T", "missing.txt"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind("tovaconv: cannot read the names in 'missing.txt'", 0), 0u) << result.err;
}

// Small habits: a failed write to stdout is said and exits 2; a listing
// refuses an output folder that a run could not write, making nothing.
TEST_F(ScriptingTest, StdoutFailuresAndUnwritableListingBasesExitTwo) {
  test::WriteFileBytes(Path("a.pga"), samples::SamplePga());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-t", "a.pga"}, {"-O", "a.pga"}, {"--json", "-t", "a.pga"}}) {
    const std::string command = "cd " + Quote(work_.path().string()) + " && " + Quote(TOVACONV_BINARY) +
                                " -q " + arguments[0] + " " + arguments[1] + (arguments.size() > 2 ? " " + arguments[2] : "") +
                                " >/dev/full 2>" + Quote((capture_.path() / "err").string()) + "; echo $?";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char status[16] = {};
    ASSERT_NE(fgets(status, sizeof status, pipe), nullptr);
    pclose(pipe);
    EXPECT_STREQ(status, "2\n") << arguments[0];
    EXPECT_EQ(ReadText(capture_.path() / "err").rfind("tovaconv: cannot write to standard output: ", 0), 0u)
        << ReadText(capture_.path() / "err");
  }
  const Result fine = Run({"-t", "-o", "free/new", "a.pga"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_FALSE(fs::exists(Path("free")));
  test::WriteFileText(Path("plain"), "x");
  EXPECT_EQ(Run({"-t", "-o", "plain/sub", "a.pga"}).status, 2);
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::create_directories(Path("locked"));
  fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  const Result refused = Run({"-t", "-o", "locked/new/deeper", "a.pga"});
  fs::permissions(Path("locked"), fs::perms::owner_all);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("tovaconv: cannot write into the output directory 'locked/new/deeper': ", 0), 0u)
      << refused.err;
  EXPECT_EQ(refused.out, "");
}

// Under a terminal the progress line of 20,000 tiny entries is redrawn at
// most ten times a second, plus the last state.
TEST_F(ScriptingTest, ProgressRedrawsStayWithinTenASecond) {
  std::vector<samples::PakMember> members;
  for (int i = 0; i < 20000; ++i) members.push_back({"e" + std::to_string(i) + ".txt", {'x'}});
  test::WriteFileBytes(Path("many.pak"), samples::BuildPakV2(members));
  const fs::path screen = capture_.path() / "screen";
  const std::string command = "cd " + Quote(work_.path().string()) + " && script -qec " +
                              Quote(Quote(TOVACONV_BINARY) + " -t many.pak >/dev/null") + " /dev/null </dev/null >" +
                              Quote(screen.string());
  std::system(command.c_str());
  const std::string drawn = ReadText(screen);
  size_t redraws = 0;
  for (size_t at = drawn.find("\r\x1b[Kfiles "); at != std::string::npos; at = drawn.find("\r\x1b[Kfiles ", at + 1)) {
    ++redraws;
  }
  std::smatch match;
  ASSERT_TRUE(std::regex_search(drawn, match, std::regex("logged, ([0-9]+\\.[0-9]+) s"))) << drawn;
  const double seconds = std::stod(match[1]);
  EXPECT_GE(redraws, 2u);
  EXPECT_LE(redraws, static_cast<size_t>(seconds * 10) + 2) << seconds << " s";
}

// The bytes of every file below a directory, by relative path.
std::map<std::string, std::string> TreeBelow(const fs::path& directory) {
  std::map<std::string, std::string> tree;
  for (const std::string& file : FilesBelow(directory)) tree[file] = ReadText(directory / file);
  return tree;
}

// -k: a second run into the same base writes nothing (also PNG files made
// at another moment), a run cut short is completed exactly as one run would
// have written it, and only a regular file with the same bytes counts: a
// link or other bytes under the name still get a new name.
TEST_F(ScriptingTest, SkipIdenticalMakesRerunsWriteNothingNew) {
  std::vector<std::string> inputs = WriteSamples();
  inputs.push_back(inputs.front());  // collisions inside the run
  std::vector<std::string> arguments = {"-f", "png", "-o", "base"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  ASSERT_EQ(Run(arguments).status, 0);
  const auto first = TreeBelow(Path("base"));
  ASSERT_GT(first.size(), 40u);
  arguments.insert(arguments.begin(), "-k");
  sleep(1);  // PNG files of the second run carry another time
  const Result again = RunLoud(arguments);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(TreeBelow(Path("base")), first);
  EXPECT_NE(again.err.find(", 0 outputs written, " + std::to_string(first.size()) + " outputs already there, "),
            std::string::npos) << again.err;
  // The listing of such a run names nothing and counts everything.
  arguments.insert(arguments.begin(), "-tv");
  const Result listed = Run(arguments);
  EXPECT_EQ(Lines(listed.out).size(), 1u) << listed.out;
  EXPECT_EQ(Lines(listed.out).back().rfind("total\t", 0), 0u);
  EXPECT_NE(listed.out.find("\t" + std::to_string(first.size()) + "\t-"), std::string::npos) << listed.out;

  // A run cut short after half of its outputs (in the order claimed), with
  // one time for both so that the trees can be compared byte for byte.
  arguments = {"-q", "-v", "-f", "png", "-o", "full"};
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  std::string command = "cd " + Quote(work_.path().string()) + " && SOURCE_DATE_EPOCH=1000000000 " + Quote(TOVACONV_BINARY);
  for (const std::string& a : arguments) command += " " + Quote(a);
  const fs::path claimed = capture_.path() / "claimed";
  ASSERT_EQ(std::system((command + " >" + Quote(claimed.string())).c_str()), 0);
  const std::vector<std::string> order = Lines(ReadText(claimed));
  fs::copy(Path("full"), Path("part"), fs::copy_options::recursive);
  for (size_t i = order.size() / 2; i < order.size(); ++i) {
    fs::remove(Path("part") / fs::path(order[i]).lexically_relative(Path("full")));
  }
  command.replace(command.find("-o' 'full'"), 10, "-o' 'part'");
  ASSERT_EQ(std::system((command + " -k >/dev/null").c_str()), 0);
  EXPECT_EQ(TreeBelow(Path("part")), TreeBelow(Path("full")));

  // A link to the same bytes, and other bytes: new names as always.
  test::WriteFileBytes(Path("a.pga"), samples::SamplePga());
  ASSERT_EQ(Run({"-o", "one", "a.pga"}).status, 0);
  fs::rename(Path("one/convert/a.png"), Path("one/convert/real.png"));
  fs::create_symlink("real.png", Path("one/convert/a.png"));
  test::WriteFileText(Path("two/convert/a.png"), "other");
  for (const char* base : {"one", "two"}) {
    const Result result = Run({"-k", "-v", "-o", base, "a.pga"});
    EXPECT_EQ(result.out, Path(std::string(base) + "/convert/_a.png") + "\n") << base;
  }
  EXPECT_EQ(ReadText(Path("two/convert/a.png")), "other");

  // A CHR sheet is already there only as a whole: with one frame changed
  // the group is written anew under one underscore, the list naming it.
  test::WriteFileBytes(Path("s.chr"), samples::SampleChr());
  ASSERT_EQ(Run({"-o", "chr", "s.chr"}).status, 0);
  const auto sheet = TreeBelow(Path("chr"));
  test::WriteFileText(Path("chr/convert/s_chrface.png"), "edited");
  const Result anew = Run({"-k", "-v", "-o", "chr", "s.chr"});
  EXPECT_EQ(Lines(anew.out).size(), sheet.size()) << anew.out;
  for (const auto& [file, bytes] : sheet) {
    const std::string moved = "convert/_" + file.substr(8);
    ASSERT_TRUE(fs::exists(Path("chr/" + moved))) << moved;
    if (file.find(".txt") == std::string::npos) {
      EXPECT_EQ(ReadText(Path("chr/" + moved)), bytes) << moved;
    }
  }
  EXPECT_NE(ReadText(Path("chr/convert/_s.txt")).find("_s_chrface"), std::string::npos);
  EXPECT_EQ(ReadText(Path("chr/convert/s_chrface.png")), "edited");
}

}  // namespace
}  // namespace tova
