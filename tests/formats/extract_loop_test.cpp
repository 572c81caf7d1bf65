// The extract loop with a recording job context and a real path manager over
// a temporary directory: counts, logging of failing entries, stop and pause,
// and nested PGA and CHR members of a PAK archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "formats/pak.h"
#include "runtime/memory.h"
#include "samples/sample_writer.h"
#include "tests/formats/recording_heap.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {


using samples::Bytes;
using samples::BuildChr;
using samples::BuildPakV1;
using samples::BuildPga;
using samples::MakePng;
using samples::PakMember;

// Everything the three job callbacks see or report, reached through their user pointer. `context`
// points back to the job because a callback is handed only that pointer and has to read itemsDone
// itself.
struct Recorder {
  JobContext* context = nullptr;
  std::vector<std::pair<std::string, std::string>> logs;  // message, name (UTF-8)
  std::vector<uint32_t> itemsDoneAtWait;
  uint32_t stopAtItemsDone = 0xFFFFFFFF;
};

int StopWhenDone(void* user) {
  auto* r = static_cast<Recorder*>(user);
  // At or past the mark, not just equal: a stop adds the remaining entries to the count, and the
  // answer stays yes afterwards.
  return r->context->itemsDone >= r->stopAtItemsDone;
}
void RecordLog(void* user, const char* message, const char* name) {
  // Stored as UTF-8 so the lists compare with plain literals; a null name becomes an empty string.
  static_cast<Recorder*>(user)->logs.emplace_back(Utf8(message), Utf8(name ? name : ""));
}
void RecordWait(void* user) {
  auto* r = static_cast<Recorder*>(user);
  // Returns at once, so no test blocks; the count at the call shows which step of the walk waited.
  r->itemsDoneAtWait.push_back(r->context->itemsDone);
}

class ExtractLoopTest : public ::testing::Test {
 protected:
  // gtest runs TearDown even after a failed ASSERT here, so a member may still hold its initial
  // value then. The callbacks get the address of `recorder`, which outlives the context because
  // TearDown destroys that first.
  void SetUp() override {
    recorder.context = context = CreateJobContext();
    errorText = CreateErrorText(0);
    ASSERT_TRUE(context && errorText);
    SetStopQuery(context, StopWhenDone, &recorder);
    SetLogMessage(context, RecordLog, &recorder);
    SetWaitWhilePaused(context, RecordWait, &recorder);
    ASSERT_TRUE(InitPathManager(&paths));
    ASSERT_TRUE(SetBaseDirectory(&paths, dir.prefix().c_str()));
    // The pushed "data.pak" appears on disk as data_pak, the directory that Out and the expected
    // file lists start from.
    ASSERT_TRUE(PushRelativeDirectory(&paths, "data.pak"));
    // The expected log names start with this one, and it has to be on top again after a walk.
    ASSERT_TRUE(PushErrorName(errorText, "/in/data.pak"));
  }
  void TearDown() override {
    ReleasePathManager(&paths);
    DestroyErrorText(errorText);
    DestroyJobContext(context);
  }

  // Probes the archive as PAK and extracts it; the extract result.
  int Extract(const std::vector<PakMember>& members) {
    archive = BuildPakV1(members);
    ByteStream* stream =
        CreateMemoryStream(archive.data(), static_cast<uint32_t>(archive.size()), STREAM_READ);
    Extractor* extractor = CreatePakExtractor("data.pak", stream, NO_SIZE_LIMIT, errorText);
    EXPECT_NE(extractor, nullptr) << Utf8(ErrorMessage(errorText));
    const int result = ExtractorExtract(extractor, &paths, context, errorText);
    ExtractorDestroy(extractor);
    StreamDestroy(stream);
    return result;
  }

  std::filesystem::path Out(const char8_t* relative) const {
    return dir.path() / "data_pak" / std::filesystem::path(relative);
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    // Searches the whole temporary directory and not only data_pak, so output that lands elsewhere
    // in it is seen too; empty directories are not.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file()) {
        const std::u8string relative = entry.path().lexically_relative(dir.path()).generic_u8string();
        files.emplace_back(relative.begin(), relative.end());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  TempDir dir;
  Recorder recorder;
  JobContext* context = nullptr;
  ErrorText* errorText = nullptr;
  PathManager paths{};
  Bytes archive;
};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST_F(ExtractLoopTest, WalksEveryEntryLogsEachFailureOnceAndConvertsNestedMembers) {
  const Bytes chr = BuildChr(MakePng(8, 8, true, 1), {{"face", 1, 1, 4, 4, MakePng(4, 4, true, 2)},
                                                      {"/../evil", 0, 0, 2, 2, MakePng(2, 2, false, 3)}});
  const Bytes pga = BuildPga(MakePng(6, 6, false, 4), /*dropIend=*/true);
  ASSERT_EQ(Extract({{"a.txt", Text("hello")},
                     {"up/../x.txt", Text("outside")},
                     {"chara/x.chr", chr},
                     {"pic.pga", pga},
                     {"", Text("unnamed")}}),
            1);

  // Five entries, and the nested sheet's four and the image's one.
  EXPECT_EQ(context->itemTotal, 10u);
  EXPECT_EQ(context->itemsDone, 10u);
  // Of the ten items, two are containers (x.chr and pic.pga) and three fail: the PAK member with
  // "..", the "/../evil" frame and the sheet's text list. The other five are the files written.
  EXPECT_EQ(context->outputCount, 5u);
  // Failures are logged and cleared entry by entry, so the walk returns 1 with no error left.
  EXPECT_FALSE(HasError(errorText));
  EXPECT_EQ(Utf8(TopErrorName(errorText)), "/in/data.pak");
  // Names stack from the archive inwards, joined by '/'. An entry without an output name is given
  // as index and stored name; #2 is the evil frame because the base image is 0 and "face" is 1.
  // The refused frame also costs the sheet its text list, hence the third line.
  const std::vector<std::pair<std::string, std::string>> expectedLogs{
      {"ファイル名が取得できません(PAK展開)", "/in/data.pak/#1:up/../x.txt"},
      {"ファイル名が取得できません(CHR展開)", "/in/data.pak/" + Native("chara/x.chr") + "/#2:/../evil"},
      {"ファイル名が取得できない(CHRデータ展開)", "/in/data.pak/" + Native("chara/x.chr") + "/" + Native("chara/x.txt")},
  };
  EXPECT_EQ(recorder.logs, expectedLogs);
  // The nested members are converted, never copied.
  EXPECT_EQ(Files(), (std::vector<std::string>{"data_pak/a.txt", "data_pak/chara/x.png",
                                               "data_pak/chara/x_chrface.png",
                                               "data_pak/noname00004", "data_pak/pic.png"}));
  EXPECT_EQ(ReadFileBytes(Out(u8"pic.png")), MakePng(6, 6, false, 4));
  EXPECT_EQ(ReadFileBytes(Out(u8"chara/x_chrface.png")), MakePng(4, 4, true, 2));
  EXPECT_EQ(ReadFileBytes(Out(u8"noname00004")), Text("unnamed"));
}

// Each refused name says which entry it was: its index and its name as
// stored, with control and invalid bytes shown as %XX.
TEST_F(ExtractLoopTest, RefusedNamesAreLoggedWithTheirIndexAndStoredName) {
  ASSERT_EQ(Extract({{"..\\..\\x", Text("1")},
                     {"a/../\x1b[2J", Text("2")},
                     {"ok.txt", Text("3")},
                     {"\xff\x81/../y", Text("4")},
                     {"..", Text("5")}}),
            1);
  const std::string refused = "ファイル名が取得できません(PAK展開)";
  // Index 2 is absent because "ok.txt" was written: the number is the place in the archive, not a
  // count of refusals.
  const std::vector<std::pair<std::string, std::string>> expectedLogs{
      {refused, "/in/data.pak/#0:..\\..\\x"},
      {refused, "/in/data.pak/#1:a/../%1B[2J"},
      {refused, "/in/data.pak/#3:%FF%81/../y"},
      {refused, "/in/data.pak/#4:.."},
  };
  EXPECT_EQ(recorder.logs, expectedLogs);
  EXPECT_EQ(Files(), std::vector<std::string>{"data_pak/ok.txt"});
  EXPECT_EQ(Utf8(TopErrorName(errorText)), "/in/data.pak") << "every pushed name is popped";
}

TEST_F(ExtractLoopTest, FailingEntriesAreLoggedUnderTheirFullErrorNames) {
  // The output tree sits below a regular file: nothing can be written.
  WriteFileText(dir.path() / "blocked", "a file, not a directory");
  // Replaces only the base; the data.pak pushed in SetUp stays, as data_pak in the expected paths
  // shows.
  ASSERT_TRUE(SetBaseDirectory(&paths, (dir.prefix() + "blocked").c_str()));
  ASSERT_EQ(Extract({{"a.txt", Text("hello")}, {"bg/b.pga", BuildPga(MakePng(4, 4, false, 1))}}),
            1);
  // Not a taken name but a failure: each entry ends at once with the path.
  const std::string cannotCreate = "出力ファイル作成エラー(ファイル出力)/" + dir.prefix() + Native("blocked/");
  // The PGA name stands twice: once for the archive's entry, once for the one image inside it.
  const std::vector<std::pair<std::string, std::string>> expectedLogs{
      {cannotCreate + Native("data_pak/a.txt"), "/in/data.pak/a.txt"},
      {cannotCreate + Native("data_pak/bg/b.png"), "/in/data.pak/" + Native("bg/b.pga") + "/" + Native("bg/b.pga")},
  };
  EXPECT_EQ(recorder.logs, expectedLogs);
  EXPECT_EQ(context->itemsDone, 3u);
  EXPECT_EQ(context->outputCount, 0u);
  EXPECT_FALSE(HasError(errorText));
}

TEST_F(ExtractLoopTest, EntryWhoseNestedProbeFailsIsLoggedAndNotWritten) {
  // Memory runs out while the PGA test reads the image: the entry is given
  // up, neither offered to the CHR probe nor copied, and the walk goes on.
  Bytes pga = BuildPga(MakePng(6, 6, false, 4));
  // Padding lifts the image block above the 150,000 limit set below, while "a.txt" needs no block
  // that large.
  pga.resize(pga.size() + 200000);
  const size_t block = pga.size() - 3 + 20;
  RefuseAllocationsFrom(150000);
  const int result = Extract({{"big.pga", pga}, {"a.txt", Text("hello")}});
  // Lifted before the assertions, because a failing ASSERT leaves the test at once and the limit
  // would stay on for whatever runs next.
  RefuseAllocationsFrom(0);
  ASSERT_EQ(result, 1);
  const std::vector<std::pair<std::string, std::string>> expectedLogs{
      {"メモリの確保に失敗(用途: キャッシュ領域(PGA対応判定), size:" + std::to_string(block) +
           "[Byte])",
       "/in/data.pak/big.pga"},
  };
  EXPECT_EQ(recorder.logs, expectedLogs);
  EXPECT_EQ(Files(), std::vector<std::string>{"data_pak/a.txt"});
  EXPECT_EQ(context->itemsDone, 2u);
  EXPECT_FALSE(HasError(errorText));
}

TEST_F(ExtractLoopTest, StopCountsTheRemainingEntriesAsDone) {
  // The query is no at 0 and 1 and yes at 2, so two files are written and the other three are only
  // added to the count: 2 + 3 = 5.
  recorder.stopAtItemsDone = 2;
  ASSERT_EQ(Extract({{"1.txt", Text("1")},
                     {"2.txt", Text("2")},
                     {"3.txt", Text("3")},
                     {"4.txt", Text("4")},
                     {"5.txt", Text("5")}}),
            1);
  EXPECT_EQ(context->itemTotal, 5u);
  EXPECT_EQ(context->itemsDone, 5u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"data_pak/1.txt", "data_pak/2.txt"}));
  EXPECT_TRUE(recorder.logs.empty());
}

TEST_F(ExtractLoopTest, StopInsideANestedSheetEndsTheArchiveAtItsNextEntry) {
  // The sheet's base image brings the count to 1. Its other three items are then skipped but
  // counted (4), the sheet's own entry makes 5, and the archive's stop before "after.txt" adds the
  // last, 6.
  recorder.stopAtItemsDone = 1;
  const Bytes chr = BuildChr(MakePng(8, 8, true, 1), {{"a", 0, 0, 4, 4, MakePng(4, 4, true, 2)},
                                                      {"b", 0, 0, 4, 4, MakePng(4, 4, true, 3)}});
  ASSERT_EQ(Extract({{"s.chr", chr}, {"after.txt", Text("x")}}), 1);
  EXPECT_EQ(context->itemTotal, 6u);
  EXPECT_EQ(context->itemsDone, 6u);
  EXPECT_EQ(Files(), std::vector<std::string>{"data_pak/s.png"});
}

TEST_F(ExtractLoopTest, PauseIsAwaitedBeforeEveryEntry) {
  const Bytes chr = BuildChr(MakePng(8, 8, true, 1), {{"a", 0, 0, 4, 4, MakePng(4, 4, true, 2)},
                                                      {"b", 0, 0, 4, 4, MakePng(4, 4, true, 3)}});
  ASSERT_EQ(Extract({{"s.chr", chr}, {"after.txt", Text("x")}}), 1);
  // The archive's two entries and the sheet's four, each before any work.
  EXPECT_EQ(recorder.itemsDoneAtWait, (std::vector<uint32_t>{0, 0, 1, 2, 3, 5}));
}

TEST_F(ExtractLoopTest, PakMemberThatIsNotAGameFormatIsCopiedUnchanged) {
  // Has the PGA magic but no image behind it: written as it is.
  const Bytes fake = Text("PGA but not an image at all, just text");
  ASSERT_EQ(Extract({{"fake.pga", fake}}), 1);
  EXPECT_EQ(ReadFileBytes(Out(u8"fake.pga")), fake);
  // A probe that answers "not this format" sets no error, so nothing is logged for the copy.
  EXPECT_TRUE(recorder.logs.empty());
}

}  // namespace
}  // namespace tova::test
