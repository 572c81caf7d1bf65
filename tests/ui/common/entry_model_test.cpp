// The browser's model of entries: filled from the core's listing it says
// what the command line's -t says, and a selection of its entries converts
// what an --include run of the same entries converts, even where two entries
// store the same name.
#include "ui/common/entry_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "samples/sample_writer.h"
#include "tests/support/temp_dir.h"
#include "ui/common/job_request.h"

namespace tova {
namespace {

namespace fs = std::filesystem;

void AppendBatch(void* user, std::vector<ListedOutput>* batch) {
  static_cast<EntryModel*>(user)->Append(std::move(*batch));
}

void Fill(EntryModel* model, const std::string& path, int format, uint32_t batchSize = 3) {
  std::string failure;
  ASSERT_TRUE(ListEntries(path, "/nonexistent-base", format, batchSize, AppendBatch, model,
                          nullptr, nullptr, &failure))
      << failure;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the command line, its standard output returned.
std::string RunCli(const std::vector<std::string>& arguments, const fs::path& scratch) {
  std::string command = Quote(TOVACONV_BINARY) + " -q";
  for (const std::string& argument : arguments) command += " " + Quote(argument);
  const fs::path out = scratch / "cli.out";
  command += " >" + Quote(out.string()) + " 2>/dev/null </dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<uint8_t> bytes = test::ReadFileBytes(out);
  return std::string(bytes.begin(), bytes.end());
}

// Every file below `root` with its bytes.
std::map<std::string, std::vector<uint8_t>> Tree(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (!fs::exists(root)) return files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file())
      files[fs::relative(item.path(), root).string()] = test::ReadFileBytes(item.path());
  }
  return files;
}

void Convert(const std::string& path, const std::string& base, EntryFilter* filter) {
  const char* failure = nullptr;
  ConversionJob* job = CreateJobForInputs({path}, base.c_str(), &failure);
  ASSERT_NE(job, nullptr) << failure;
  job->jobContext->entryFilter = filter;
  RunConversionJob(job);
}

// Fills a model from `file` in each output format, in batches of
// `batchSize`, and compares its records with -t's listing of the file.
void ExpectListingEqualsTheCommandLines(const fs::path& file, const fs::path& scratch,
                                        uint32_t batchSize) {
  const struct {
    int format;
    const char* option;
  } formats[] = {{IMAGE_FORMAT_BMP, "bmp"}, {IMAGE_FORMAT_PNG, "png"},
                 {IMAGE_FORMAT_PNG_IF_ALPHA, "png-alpha"}};
  for (const auto& format : formats) {
    EntryModel model;
    Fill(&model, file.string(), format.format, batchSize);
    std::string records;
    for (uint32_t i = 0; i < model.OutputCount(); ++i)
      records += ListedOutputRecord(model.Output(i)) + "\n";
    EXPECT_EQ(records, RunCli({"-t", "-f", format.option, "-o", (scratch / "none").string(),
                               file.string()},
                              scratch))
        << file.filename() << " " << format.option;
    EXPECT_GT(model.EntryCount(false), 0u) << file.filename();
  }
}

TEST(EntryModel, ListingEqualsTheCommandLinesForEverySampleAndFormat) {
  test::TempDir dir;
  for (const samples::SampleFile& sample : samples::BuildSampleSet()) {
    const fs::path file = dir.path() / sample.fileName;
    test::WriteFileBytes(file, sample.bytes);
    ExpectListingEqualsTheCommandLines(file, dir.path(), 3);
  }
}

// The benchmark corpus at a small scale: a game's folders and every kind of
// member (bitmaps of each depth, PGA, a CHR sheet with its frames, Ogg,
// WAVE, scripts, tables) in one version 2 archive, listed in batches that
// end inside folders and inside the sheet's frames.
TEST(EntryModel, ListingEqualsTheCommandLinesForTheBenchmarkCorpus) {
  const std::string makeCorpus = TOVACONV_MAKE_CORPUS;
  if (makeCorpus.empty()) GTEST_SKIP() << "the benchmark tools are not built";
  test::TempDir dir;
  const fs::path corpus = dir.path() / "corpus";
  const std::string command = Quote(makeCorpus) + " " + Quote(corpus.string()) + " 0.01 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ExpectListingEqualsTheCommandLines(corpus / "game.pak", dir.path(), 7);
}

// An archive of a folder, a CHR sheet, and two entries that store one name.
samples::Bytes BrowsedArchive() {
  const std::vector<samples::ChrFrameSpec> frames = {
      {"face", 0, 0, 4, 4, samples::MakePng(4, 4, true, 1)},
      {"body", 4, 0, 4, 4, samples::MakePng(4, 4, true, 2)}};
  return samples::BuildPakV2({{"bg/a.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 3, 2)},
                              {"bg/deep/b.txt", {'b'}},
                              {"chara/rune.chr", samples::BuildChr(samples::MakePng(8, 4, true), frames)},
                              {"same.txt", {'1'}},
                              {"same.txt", {'2'}},
                              {"top.ogg", samples::MakeOgg()}});
}

TEST(EntryModel, TreeByFolderWithFramesUnderTheirSheet) {
  test::TempDir dir;
  const fs::path file = dir.path() / "browse.pak";
  test::WriteFileBytes(file, BrowsedArchive());
  EntryModel model;
  Fill(&model, file.string(), IMAGE_FORMAT_BMP, 1);

  EXPECT_EQ(model.EntryCount(false), 6u);
  std::vector<std::string> top;
  for (uint32_t child : model.Node(EntryModel::kRoot).children) top.push_back(model.Node(child).name);
  EXPECT_EQ(top, (std::vector<std::string>{"bg", "chara", "same.txt", "same.txt", "top.ogg"}));

  // The sheet is an entry; its frames and list are its children, without
  // check boxes of their own.
  const uint32_t chara = model.Node(EntryModel::kRoot).children[1];
  ASSERT_EQ(model.Node(chara).children.size(), 1u);
  const EntryNode& sheet = model.Node(model.Node(chara).children[0]);
  EXPECT_EQ(sheet.name, "rune.chr");
  EXPECT_TRUE(sheet.checkable);
  ASSERT_GE(sheet.children.size(), 3u);  // two frames and the list
  for (uint32_t child : sheet.children) EXPECT_FALSE(model.Node(child).checkable);

  // Checking a folder checks what is below it; its parent is then partial.
  const uint32_t bg = model.Node(EntryModel::kRoot).children[0];
  model.SetChecked(bg, true);
  EXPECT_EQ(model.CheckedCount(), 2u);
  EXPECT_EQ(model.StateOf(bg), CheckState::Checked);
  EXPECT_EQ(model.StateOf(EntryModel::kRoot), CheckState::Partial);

  // The filter text follows the command line's rules; a folder is shown
  // when something below it is, and Check all takes only what is shown.
  ASSERT_TRUE(model.SetFilterText("*.txt"));
  EXPECT_EQ(model.EntryCount(true), 3u);
  EXPECT_TRUE(model.Node(bg).shown);
  EXPECT_FALSE(model.Node(chara).shown);
  EXPECT_EQ(model.TotalSize(true), 3u);
  model.CheckAllShown(false);
  EXPECT_EQ(model.CheckedCount(), 1u);  // bg/a.bmp is hidden and stays checked
  EXPECT_FALSE(model.SetFilterText("\xFF"));
  ASSERT_TRUE(model.SetFilterText(""));
  EXPECT_EQ(model.EntryCount(true), 6u);
}

TEST(EntryModel, CheckedEntriesConvertAsAnIncludeRunOfThem) {
  test::TempDir dir;
  const fs::path file = dir.path() / "browse.pak";
  test::WriteFileBytes(file, BrowsedArchive());
  EntryModel model;
  Fill(&model, file.string(), IMAGE_FORMAT_BMP);
  const uint32_t root = EntryModel::kRoot;
  model.SetChecked(model.Node(root).children[0], true);  // bg/
  model.SetChecked(model.Node(root).children[1], true);  // chara/
  model.SetChecked(model.Node(root).children[4], true);  // top.ogg

  EntryFilter filter;
  ASSERT_TRUE(model.FillEntryFilter(&filter));
  Convert(file.string(), (dir.path() / "chosen").string(), &filter);
  RunCli({"-o", (dir.path() / "included").string(), "--include", "bg", "--include", "chara",
          "--include", "/top.ogg", file.string()},
         dir.path());
  const auto chosen = Tree(dir.path() / "chosen");
  EXPECT_EQ(chosen.size(), 7u);  // a.bmp, b.txt, the sheet's base, two frames and list, top.ogg
  EXPECT_EQ(chosen, Tree(dir.path() / "included"));
}

TEST(EntryModel, EntriesThatStoreOneNameAreToldApart) {
  test::TempDir dir;
  const fs::path file = dir.path() / "browse.pak";
  test::WriteFileBytes(file, BrowsedArchive());
  EntryModel model;
  Fill(&model, file.string(), IMAGE_FORMAT_BMP);
  const EntryNode& second = model.Node(model.Node(EntryModel::kRoot).children[3]);
  ASSERT_EQ(second.name, "same.txt");
  model.SetChecked(model.Node(EntryModel::kRoot).children[3], true);

  EntryFilter filter;
  ASSERT_TRUE(model.FillEntryFilter(&filter));
  Convert(file.string(), (dir.path() / "out").string(), &filter);
  const auto files = Tree(dir.path() / "out");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second, std::vector<uint8_t>{'2'});

  EntryFilter none;
  EXPECT_FALSE(EntryModel().FillEntryFilter(&none));
}

}  // namespace
}  // namespace tova
