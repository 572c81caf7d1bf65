// The command line as a user runs it: the built binary in a shell, its
// stderr and exit status read back from files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

const std::string kUnsupported = "対応していないファイルです";

TEST_F(CliTest, UnsupportedFileIsLoggedWithItsAbsolutePath) {
  test::WriteFileText(Path("some.bin"), "not a game file");
  const Result result = Run({"some.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kUnsupported + "(" + Path("some.bin") + ")\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(CliTest, SeveralFilesAreAllTriedInOrder) {
  fs::create_directory(Path("sub"));
  for (const char* name : {"b.bin", "sub/a.bin", "c.bin"}) test::WriteFileText(Path(name), "x");
  const Result result = Run({"b.bin", "./sub/a.bin", Path("c.bin")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kUnsupported + "(" + Path("b.bin") + ")\n" + kUnsupported + "(" +
                            Path("sub/a.bin") + ")\n" + kUnsupported + "(" + Path("c.bin") +
                            ")\n");
}

// In a folder, a file named as a game file (any case) that no format takes
// is logged as a chosen one is; other unknown files are passed over in
// silence. Both count as skipped.
TEST_F(CliTest, BrokenGameFilesInAFolderAreLogged) {
  fs::create_directories(Path("game/sub"));
  test::WriteFileText(Path("game/broken.pak"), "not an archive");
  test::WriteFileText(Path("game/sub/BROKEN.Pga"), "not an image");
  test::WriteFileText(Path("game/face.chr"), "not a sheet");
  test::WriteFileText(Path("game/readme.txt"), "notes");
  test::WriteFileText(Path("game/pak"), "no extension");
  test::WriteFileText(Path("game/x.paks"), "another extension");
  test::WriteFileBytes(Path("game/good.pak"), samples::BuildPakV2({{"a.txt", {'a'}}}));
  const Result result = RunLoud({"game"});
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = result.err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = result.err.substr(at, end - at);
    if (line.rfind("tovaconv:", 0) != 0) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{kUnsupported + "(" + Path("game/broken.pak") + ")",
                                             kUnsupported + "(" + Path("game/face.chr") + ")",
                                             kUnsupported + "(" + Path("game/sub/BROKEN.Pga") + ")"}))
      << result.err;
  EXPECT_NE(result.err.find(", 6 files skipped, 3 lines logged, "), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_regular_file(Path("game/good_pak/a.txt")));
}

TEST_F(CliTest, ConvertedFilesLogNothingAndExitZero) {
  test::WriteFileBytes(Path("data.pak"),
                       samples::BuildPakV2({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 3, 2)},
                                            {"a.txt", {'h', 'i'}}}));
  Result result = Run({"data.pak"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_regular_file(Path("data_pak/pic.bmp")));  // bmp by default
  EXPECT_TRUE(fs::is_regular_file(Path("data_pak/a.txt")));

  // -o is taken relative to the current directory and made when missing.
  result = Run({"-f", "png", "--level=0", "-o", "made/here", "data.pak"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(Path("made/here/data_pak/pic.png")));
  const std::vector<uint8_t> png = test::ReadFileBytes(Path("made/here/data_pak/pic.png"));
  ASSERT_GE(png.size(), 8u);
  EXPECT_TRUE(std::equal(png.begin(), png.begin() + 8, samples::kPngSignature));
}

TEST_F(CliTest, PgaKeyOptionIsTheOnlyKeyUsed) {
  test::WriteFileBytes(Path("title.pga"), samples::BuildPga(samples::MakePng(4, 4, true)));
  Result result = Run({"--pga-key", "0011223344556677", "title.pga"});
  EXPECT_EQ(result.status, 1);  // the built-in key is not tried, nothing recovered
  EXPECT_FALSE(fs::exists(Path("convert/title.png")));
  result = Run({"title.pga"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(Path("convert/title.png")));
}

TEST_F(CliTest, UsageErrorsExitTwo) {
  test::WriteFileText(Path("a.bin"), "x");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-q"},
      {"-x", "a.bin"},
      {"--frobnicate", "a.bin"},
      {"--format", "gif", "a.bin"},
      {"-l", "10", "a.bin"},
      {"--level=", "a.bin"},
      {"-j", "0", "a.bin"},
      {"--jobs=65", "a.bin"},
      {"-j2x", "a.bin"},
      {"a.bin", "-o"},
      {"--pga-key", "00112233", "a.bin"},
      {"--pga-key", "001122334455667g", "a.bin"},
      {"--quiet=yes", "a.bin"},
      {"--l", "6", "a.bin"},               // --level, --list, --log, --log-utf8
      {"--lev", "a.bin"},                  // a prefix takes its value like the option
      {"-t", "--log", "x.log", "a.bin"},   // a listing writes no log either
      {"-O", "-t", "a.bin"},
      {"-O", "--json", "a.bin"},
      {"-O", "-v", "a.bin"},
  };
  for (const auto& arguments : cases) {
    const Result result = Run(arguments);
    std::string shown;
    for (const std::string& a : arguments) shown += a + " ";
    EXPECT_EQ(result.status, 2) << shown;
    // One line that says what is wrong, then where to read more.
    const std::vector<std::string> lines = {result.err.substr(0, result.err.find('\n')),
                                            result.err.substr(result.err.find('\n') + 1)};
    EXPECT_EQ(lines[0].rfind("tovaconv: ", 0), 0u) << shown << result.err;
    EXPECT_EQ(lines[1], "Try 'tovaconv --help' for more information.\n") << shown << result.err;
    EXPECT_FALSE(fs::exists(Path("x.log"))) << shown;
  }
  EXPECT_EQ(Run({"--l", "a.bin"}).err.rfind("tovaconv: option '--l' is ambiguous; possibilities: "
                                            "'--level', '--list', '--log', '--log-utf8'\n", 0),
            0u);
  // Unique prefixes are the options they begin.
  test::WriteFileBytes(Path("p.pak"), samples::BuildPakV2({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 2, 2)}}));
  const Result prefixed = Run({"--lev", "6", "--form=png", "--out", "o", "--li", "p.pak"});
  EXPECT_EQ(prefixed.status, 0) << prefixed.err;
  EXPECT_EQ(prefixed.out, "bitmap 2x2 24\t-\tpic.bmp\tp_pak/pic.png\n");
}

TEST_F(CliTest, HelpAndVersionGoToStdout) {
  Result result = Run({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("usage: tovaconv"), std::string::npos);
  result = Run({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("tovaconv ", 0), 0u);
}

// An argument that names nothing readable is logged as a file that cannot
// be opened, with its path, and the others are still converted; only the
// output directory is refused before the job.
TEST_F(CliTest, InputsThatCannotBeOpenedAreLoggedAndTheRunGoesOn) {
  test::WriteFileBytes(Path("a.pga"), samples::SamplePga());
  fs::create_symlink("nowhere", Path("dangling"));  // present, but nothing to read
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);  // never opened: it would block
  const Result result = Run({"missing.bin", "dangling", "pipe", "a.pga"});
  EXPECT_EQ(result.status, 1);
  const std::string openFailed = "ファイルが開けませんでした(抽出スレッド最上位)";
  EXPECT_EQ(result.err, openFailed + "(" + Path("missing.bin") + ")\n" + openFailed + "(" +
                            Path("dangling") + ")\n" + openFailed + "(" + Path("pipe") + ")\n");
  EXPECT_TRUE(fs::is_regular_file(Path("convert/a.png")));

  test::WriteFileText(Path("file"), "x");
  const Result refused = Run({"-o", "file", "a.pga"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("'file'"), std::string::npos) << refused.err;
}

TEST_F(CliTest, InterruptStopsTheJobAtTheNextCheckPoint) {
  // Enough entries that the first file is still being unpacked when the
  // interrupt comes; it is sent once the first output shows that the job runs.
  std::vector<samples::PakMember> members;
  for (int i = 0; i < 20000; ++i) members.push_back({"e" + std::to_string(i) + ".txt", {'x'}});
  test::WriteFileBytes(Path("huge.pak"), samples::BuildPakV2(members));
  test::WriteFileText(Path("next.bin"), "x");
  const fs::path err = capture_.path() / "err";
  const fs::path status = capture_.path() / "status";
  const std::string command =
      "cd " + Quote(work_.path().string()) + " && { " + Quote(TOVACONV_BINARY) +
      " -q huge.pak next.bin 2>" + Quote(err.string()) + " </dev/null & pid=$!; i=0; " +
      "while [ ! -d huge_pak ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; " +
      "kill -INT $pid; wait $pid; echo $? >" + Quote(status.string()) + "; }";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(std::atoi(ReadText(status).c_str()), 130);
  // The stop was seen before the next file, which was never tried.
  EXPECT_EQ(ReadText(err), "ユーザによる中断が発生しました\n");
  size_t written = 0;
  for (auto it = fs::directory_iterator(Path("huge_pak")); it != fs::directory_iterator(); ++it) ++written;
  EXPECT_LT(written, members.size());
}

TEST_F(CliTest, ProgressIsRedrawnInPlaceOnATerminalOnly) {
  test::WriteFileBytes(Path("data.pak"), samples::BuildPakV2({{"a.txt", {'h', 'i'}}}));
  test::WriteFileText(Path("some.bin"), "x");
  // script(1) gives the program a terminal; what it draws lands in a file.
  auto OnTerminal = [&](const std::string& options) {
    const fs::path screen = capture_.path() / "screen";
    const std::string command = "cd " + Quote(work_.path().string()) + " && script -qec " +
                                Quote(Quote(TOVACONV_BINARY) + options + " data.pak some.bin") +
                                " /dev/null </dev/null >" + Quote(screen.string());
    std::system(command.c_str());
    return ReadText(screen);
  };
  const std::string screen = OnTerminal("");
  const std::string line = "\r\x1b[Kfiles ";
  // Counters, then the file being converted (its tail, when the line is full):
  // at once, then at most ten times a second, and the last state at the end.
  EXPECT_EQ(screen.find(line + "0/2  entries 0/0  outputs 0  "), 0u) << screen;
  const size_t last = screen.find(line + "2/2  entries 1/1  outputs 1  ");
  ASSERT_NE(last, std::string::npos) << screen;
  EXPECT_EQ(screen.find("some.bin\r\x1b[Ktovaconv: files 2/2", last), screen.find('\r', last + 1) - 8) << screen;
  // A log line takes the progress line's place.
  EXPECT_NE(screen.find("\r\x1b[K" + kUnsupported + "(" + Path("some.bin") + ")\r\n"),
            std::string::npos)
      << screen;
  // The finished job leaves no progress line behind: the summary takes its place.
  const std::string summary = "\r\x1b[Ktovaconv: files 2/2, entries 1/1, 1 output written, "
                              "2 bytes written, 1 file skipped, 1 line logged, ";
  const size_t at = screen.rfind(summary);
  ASSERT_NE(at, std::string::npos) << screen;
  EXPECT_EQ(screen.find('\r', at + 1), screen.size() - 2) << screen;
  EXPECT_EQ(screen.substr(screen.size() - 4), " s\r\n") << screen;

  const std::string quiet = OnTerminal(" -q");
  EXPECT_EQ(quiet, kUnsupported + "(" + Path("some.bin") + ")\r\n");
}

TEST_F(CliTest, ControlCharactersOfANameAreShownAsEscapes) {
  // An escape sequence or a line break in a name must not reach the terminal.
  const std::string name = "a\x1b[2Jb\nc.bin";
  test::WriteFileText(Path(name), "x");
  const Result result = Run({name});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kUnsupported + "(" + Path("a%1B[2Jb%0Ac.bin") + ")\n");
}

TEST_F(CliTest, JapaneseNamesTravelAsUtf8) {
  const std::string name = "ソ表.bin";  // both characters end in the byte 0x5C
  test::WriteFileText(Path(name), "x");
  const Result result = Run({name});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kUnsupported + "(" + Path(name) + ")\n");
}

// Every file below a directory, as relative paths (the exact bytes), sorted.
std::vector<std::string> FilesBelow(const fs::path& directory) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(directory).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

enum class Kind { Pga, Chr, Pak, Unsupported };

samples::Bytes Content(Kind kind) {
  switch (kind) {
    case Kind::Pga: return samples::SamplePga();
    case Kind::Chr: return samples::SampleChr();
    case Kind::Pak: return samples::BuildPakV1({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 4, 4)}});
    case Kind::Unsupported: break;
  }
  return {'x'};
}

// Paths that people really have, given as they are: each row makes its
// input files, runs tovaconv in `cwd` with the arguments and expects exactly
// the new files `outputs` (relative to the work directory: nothing else is
// touched) and the log `err`, in which "@" stands for the work directory.
// The log shows display forms: é as %u00E9, 〜 as its code page 932 form
// (～ on the terminal), raw Shift-JIS as the Japanese it is.
TEST_F(CliTest, RealPathsAreOpenedAndWrittenByTheirExactSpelling) {
  const std::string sjisSo = "\x83\x5C";  // ソ as raw Shift-JIS bytes on disk
  const struct Row {
    const char* name;
    std::vector<std::pair<std::string, Kind>> inputs;
    std::string cwd;
    std::vector<std::string> arguments;
    std::vector<std::string> outputs;
    std::string err;
  } rows[] = {
      {"e acute",
       {{"café.pak", Kind::Pak}, {"café.pga", Kind::Pga}, {"café.bin", Kind::Unsupported}},
       "",
       {"café.pak", "café.pga", "café.bin"},
       {"café_pak/pic.bmp", "convert/café.png"},
       kUnsupported + "(@caf%u00E9.bin)\n"},
      {"wave dash: a CHR sheet, its frames and its list",
       {{"〜.chr", Kind::Chr}, {"〜.bin", Kind::Unsupported}},
       "",
       {"〜.chr", "〜.bin"},
       {"convert/〜.png", "convert/〜.txt", "convert/〜_chr003.png", "convert/〜_chrbody.png",
        "convert/〜_chrface.png"},
       kUnsupported + "(@～.bin)\n"},
      {"double vertical line", {{"a‖b.pga", Kind::Pga}, {"a‖b.bin", Kind::Unsupported}}, "",
       {"a‖b.pga", "a‖b.bin"}, {"convert/a‖b.png"}, kUnsupported + "(@a∥b.bin)\n"},
      {"emoji", {{"😀.pak", Kind::Pak}, {"😀.bin", Kind::Unsupported}}, "", {"😀.pak", "😀.bin"},
       {"😀_pak/pic.bmp"}, kUnsupported + "(@%U0001F600.bin)\n"},
      {"raw Shift-JIS bytes",
       {{sjisSo + ".pga", Kind::Pga}, {sjisSo + ".bin", Kind::Unsupported}},
       "",
       {sjisSo + ".pga", sjisSo + ".bin"},
       {"convert/" + sjisSo + ".png"},
       kUnsupported + "(@ソ.bin)\n"},
      {"bytes that are no text at all", {{"bad\xFF.pga", Kind::Pga}, {"bad\xFF.bin", Kind::Unsupported}},
       "", {"bad\xFF.pga", "bad\xFF.bin"}, {"convert/bad\xFF.png"},
       kUnsupported + "(@bad%FF.bin)\n"},
      {"backslashes are ordinary characters of a user's name",
       {{"x\\y.pga", Kind::Pga}, {"..\\..\\z.pga", Kind::Pga}, {"x\\y.bin", Kind::Unsupported}},
       "",
       {"x\\y.pga", "..\\..\\z.pga", "x\\y.bin"},
       {"convert/..\\..\\z.png", "convert/x\\y.png"},
       kUnsupported + "(@x\\y.bin)\n"},
      {"relative path from a current directory with e acute",
       {{"café/sub/a.pga", Kind::Pga}, {"café/sub/a.bin", Kind::Unsupported}},
       "café",
       {"sub/a.pga", "./sub/a.bin"},
       {"café/convert/a.png"},
       kUnsupported + "(@caf%u00E9/sub/a.bin)\n"},
      {"output base with wave dash", {{"in/a.pak", Kind::Pak}}, "", {"-o", "〜out", "in/a.pak"},
       {"〜out/a_pak/pic.bmp"}, ""},
  };
  int number = 0;
  for (const Row& row : rows) {
    // Every row in a directory of its own below the work directory.
    const std::string directory = "row" + std::to_string(number++) + "/";
    for (const auto& [name, kind] : row.inputs) {
      fs::create_directories(fs::path(Path(directory + name)).parent_path());
      test::WriteFileBytes(Path(directory + name), Content(kind));
    }
    fs::create_directories(Path(directory + row.cwd));
    const std::vector<std::string> before = FilesBelow(work_.prefix() + directory);
    const Result result = Run(row.arguments, directory + row.cwd);

    std::string err = row.err;
    for (size_t at = err.find('@'); at != std::string::npos; at = err.find('@', at + 1)) {
      err.replace(at, 1, Path(directory));
    }
    EXPECT_EQ(result.err, err) << row.name;
    EXPECT_EQ(result.status, err.empty() ? 0 : 1) << row.name;
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), row.outputs.begin(), row.outputs.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesBelow(work_.prefix() + directory), expected) << row.name;
  }
  // Nothing beside the rows' directories either.
  std::vector<std::string> rowsMade;
  for (const auto& entry : fs::directory_iterator(work_.path())) rowsMade.push_back(entry.path().filename());
  EXPECT_EQ(rowsMade.size(), std::size(rows));
}

// The CHR list is code page 932: a name takes its display form there.
TEST_F(CliTest, ChrListShowsTheDisplayFormOfItsNames) {
  test::WriteFileBytes(Path("〜é.chr"), samples::SampleChr());
  ASSERT_EQ(Run({"〜é.chr"}).status, 0);
  const std::string list = ReadText(Path("convert/〜é.txt"));
  EXPECT_EQ(list.substr(0, list.find(',')), "\x81\x60%u00E9_chrface");
}

// Absolute arguments never need the current directory, even one that has
// gone away under the process.
TEST_F(CliTest, AbsolutePathsNeedNoCurrentDirectory) {
  test::WriteFileBytes(Path("a.pga"), samples::SamplePga());
  fs::create_directory(Path("gone"));
  const std::string command = "cd " + Quote(Path("gone")) + " && rmdir " + Quote(Path("gone")) +
                              " && " + Quote(TOVACONV_BINARY) + " -q -o " + Quote(Path("out")) + " " +
                              Quote(Path("a.pga")) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(fs::is_regular_file(Path("out/convert/a.png")));
  const std::string relative = "cd " + Quote(Path("")) + " && mkdir gone2 && cd gone2 && rmdir ../gone2 && " +
                               Quote(TOVACONV_BINARY) + " ../a.pga 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(relative.c_str())), 2);
}

}  // namespace
}  // namespace tova
