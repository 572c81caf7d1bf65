// The dialog as a user runs it, as a real process under the offscreen
// platform, placed in a program directory whose name has é: inputs of every
// spelling chosen and dropped, the output tree in ~/tovaconv (never beside
// the program), the saved log in code page 932, and nothing touched outside
// that folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "samples/sample_writer.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

namespace fs = std::filesystem;

// Wraps the text in single quotes for the shell that std::system starts. A quote inside closes the
// string, adds an escaped quote and opens it again, so a'b becomes 'a'\''b'. The backslash in
// x\y.pga and the spaces in names reach the program unchanged this way.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Regular files alone are listed, so an empty directory does not show. The sort compares UTF-8
// bytes, and expected lists must follow that order: x (78) before 〜 (E3) before 😀 (F0).
std::vector<std::string> FilesBelow(const fs::path& directory) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(directory).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// EXPECT_TRUE, because ASSERT_TRUE cannot be used in a function that returns a value; a text
// without a code page 932 form is reported by its UTF-8 spelling.
std::string Cp932(const char* utf8) {
  std::string out;
  EXPECT_TRUE(platform::Utf8ToCp932(utf8, &out)) << utf8;
  return out;
}

TEST(DialogPaths, ProgramDirectoryAndInputsOfAnySpelling) {
  test::TempDir root;
  const std::string programDirectory = root.prefix() + "andré/apps/";
  fs::create_directories(programDirectory);
  const std::string program = programDirectory + "tovaconv-gui";
  fs::copy_file(TOVACONV_DIALOG_RUNNER, program);
  fs::permissions(program, fs::perms::owner_all);

  const std::string home = root.prefix() + "home/";
  fs::create_directories(home);
  const std::string output = home + "tovaconv/";
  const std::string in = root.prefix() + "in/";
  fs::create_directories(in);
  const samples::Bytes pak =
      samples::BuildPakV1({{"pic.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 4, 4)}});
  // The two .bin files hold one byte that no format claims, so they give log lines and no outputs.
  const std::vector<std::pair<std::string, samples::Bytes>> inputs = {
      {"café.pak", pak},
      {"〜.chr", samples::SampleChr()},
      {"a‖b.pga", samples::SamplePga()},
      {"😀.pga", samples::SamplePga()},
      {"x\\y.pga", samples::SamplePga()},
      {"café.bin", {'x'}},
      {"dropped〜.pga", samples::SamplePga()},
      {"dropped é.bin", {'y'}},
  };
  for (const auto& [name, bytes] : inputs) test::WriteFileBytes(in + name, bytes);
  const std::vector<std::string> inputsBefore = FilesBelow(in);

  // HOME points into the temporary root, so the default output folder ends up there and not in the
  // real home.
  std::string command = "HOME=" + Quote(home) + " QT_QPA_PLATFORM=offscreen " + Quote(program);
  for (const char* name : {"café.pak", "〜.chr", "a‖b.pga", "😀.pga", "x\\y.pga", "café.bin"}) {
    command += " " + Quote(in + name);
  }
  // The runner converts the dropped files as a second job, which puts their log line above that of
  // café.bin.
  command += " --drop " + Quote(in + "dropped〜.pga") + " " + Quote(in + "dropped é.bin");
  // The runner returns 3, 4 or 5 when a job hangs or a drop is refused. The checks below need a
  // finished run, hence ASSERT.
  ASSERT_EQ(std::system(command.c_str()), 0);

  EXPECT_EQ(FilesBelow(programDirectory), (std::vector<std::string>{"tovaconv-gui"}));
  EXPECT_EQ(FilesBelow(output),
            (std::vector<std::string>{"café_pak/pic.bmp", "convert/a‖b.png", "convert/dropped〜.png",
                                      "convert/x\\y.png", "convert/〜.png", "convert/〜.txt",
                                      "convert/〜_chr003.png", "convert/〜_chrbody.png",
                                      "convert/〜_chrface.png", "convert/😀.png", "tovaconv-gui_log.txt"}));
  EXPECT_EQ(FilesBelow(in), inputsBefore);
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(root.path())) top.push_back(entry.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"andré", "home", "in"}));

  // The saved log: newest first, code page 932, the names in display form.
  const std::vector<uint8_t> saved = test::ReadFileBytes(output + "tovaconv-gui_log.txt");
  const std::string unsupported = Cp932("対応していないファイルです");
  // é has no code page 932 form and is logged as %u00E9.
  EXPECT_EQ(std::string(saved.begin(), saved.end()),
            unsupported + "(" + root.prefix() + "in/dropped %u00E9.bin)\r\n" + unsupported + "(" +
                root.prefix() + "in/caf%u00E9.bin)\r\n");
  const std::vector<uint8_t> list = test::ReadFileBytes(output + "convert/〜.txt");
  ASSERT_GE(list.size(), 14u);
  // 81 60 is 〜 in code page 932; with the 12 characters after it that makes the 14 bytes checked
  // for above.
  EXPECT_EQ(std::string(list.begin(), list.begin() + 14), "\x81\x60_chrface, x:");
}

}  // namespace
}  // namespace tova
