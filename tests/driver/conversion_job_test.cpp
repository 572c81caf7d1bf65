#include "driver/conversion_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/job_inputs.h"
#include "platform/platform.h"
#include "samples/sample_writer.h"
#include "tests/job/failing_heap.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

namespace fs = std::filesystem;
using test::Sjis;

// Records every call the driver makes through the job context, in order.
struct Recorder {
  std::vector<std::string> events;
  std::vector<std::string> logs;  // message, then "(name)" when there is one
  int stopAfterWaits = -1;        // the stop answer turns 1 during this wait (1-based)
  int waits = 0;
  int stopAtQuery = -1;           // the stop answer turns 1 at this question (1-based)
  int queries = 0;
  bool stop = false;
  int finished = 0;
  bool calledAfterFinish = false;

  static Recorder* Self(void* u) {
    Recorder* self = static_cast<Recorder*>(u);
    if (self->finished) self->calledAfterFinish = true;
    return self;
  }

  void Attach(JobContext* context) {
    SetStopQuery(
        context,
        [](void* u) {
          Recorder* self = Self(u);
          self->events.push_back("stop?");
          if (++self->queries == self->stopAtQuery) self->stop = true;
          return self->stop ? 1 : 0;
        },
        this);
    SetWaitWhilePaused(
        context,
        [](void* u) {
          Recorder* self = Self(u);
          self->events.push_back("wait");
          // The user presses stop while paused; it must not count before
          // the wait returns.
          if (++self->waits == self->stopAfterWaits) self->stop = true;
        },
        this);
    SetShowSource(
        context, [](void* u, const char* path) { Self(u)->events.push_back(std::string("source ") + path); },
        this);
    SetShowFileProgress(
        context,
        [](void* u, uint32_t done, uint32_t total) {
          Self(u)->events.push_back("files " + std::to_string(done) + "/" + std::to_string(total));
        },
        this);
    SetLogMessage(
        context,
        [](void* u, const char* message, const char* name) {
          std::string line = message ? message : "";
          if (name) line += std::string("(") + name + ")";
          Self(u)->logs.push_back(line);
          Self(u)->events.push_back("log");
        },
        this);
    SetJobFinished(context, [](void* u) { ++Self(u)->finished; }, this);
  }
};

class ConversionJobTest : public ::testing::Test {
 protected:
  // Runs a job over the given paths (one full path, or several in the
  // multiple-selection form of their common directory), output into out/.
  void Run(const std::vector<std::string>& names, const std::string& out = "out") {
    ConversionJob* job = CreateConversionJob();
    ASSERT_NE(job, nullptr);
    std::string buffer;
    if (names.size() == 1) {
      buffer = dir_.prefix() + test::Native(names[0]) + '\0';
    } else if (!names.empty()) {
      buffer = dir_.native() + '\0';
      for (const std::string& name : names) buffer += test::Native(name) + '\0';
    }
    buffer += '\0';
    ASSERT_EQ(ParseFileSelection(&job->selection, buffer.c_str()), 1);
    ASSERT_EQ(SetConversionJobOutputBase(job, Path(out).c_str()), 1);
    job->workerCount = workers_;
    recorder_.Attach(job->jobContext);
    RunConversionJob(job);
    EXPECT_EQ(recorder_.finished, 1);
    EXPECT_FALSE(recorder_.calledAfterFinish);
  }

  // `name` is written with '/'.
  std::string Path(const std::string& name) { return dir_.prefix() + test::Native(name); }

  test::TempDir dir_;
  Recorder recorder_;
  uint32_t workers_ = 0;  // 0: one per processor
};

TEST_F(ConversionJobTest, UnsupportedFileIsLoggedOnceCountedAndWritesNothing) {
  test::WriteFileText(Path("some.bin"), "not a game file");
  Run({"some.bin"});
  EXPECT_EQ(recorder_.logs,
            std::vector<std::string>{Sjis(u8"対応していないファイルです") + "(" + Path("some.bin") + ")"});
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"files 0/1", "wait", "stop?", "source " + Path("some.bin"),
                                      "log", "files 1/1"}));
  EXPECT_FALSE(fs::exists(Path("out")));
}

TEST_F(ConversionJobTest, EveryFileIsTriedInOrder) {
  for (const char* name : {"b.pak", "a.pga", "c.chr"}) test::WriteFileText(Path(name), "x");
  Run({"b.pak", "a.pga", "c.chr"});
  const std::string unsupported = Sjis(u8"対応していないファイルです");
  EXPECT_EQ(recorder_.logs, (std::vector<std::string>{unsupported + "(" + Path("b.pak") + ")",
                                                       unsupported + "(" + Path("a.pga") + ")",
                                                       unsupported + "(" + Path("c.chr") + ")"}));
  EXPECT_EQ(recorder_.events.back(), "files 3/3");
}

// One unreadable item must not lose the rest of the selection: it is
// logged with its name, counted, and the job goes on.
TEST_F(ConversionJobTest, FileThatCannotBeOpenedIsLoggedByNameAndTheJobGoesOn) {
  test::WriteFileText(Path("first.bin"), "x");
  test::WriteFileText(Path("third.bin"), "x");
  Run({"first.bin", "gone.bin", "third.bin"});
  const std::string unsupported = Sjis(u8"対応していないファイルです");
  EXPECT_EQ(recorder_.logs,
            (std::vector<std::string>{unsupported + "(" + Path("first.bin") + ")",
                                      Sjis(u8"ファイルが開けませんでした(抽出スレッド最上位)") + "(" +
                                          Path("gone.bin") + ")",
                                      unsupported + "(" + Path("third.bin") + ")"}));
  EXPECT_EQ(recorder_.events.back(), "files 3/3");
}

TEST_F(ConversionJobTest, StopBeforeAFileEndsTheJob) {
  test::WriteFileText(Path("a.bin"), "x");
  test::WriteFileText(Path("b.bin"), "x");
  recorder_.stopAfterWaits = 2;  // stop pressed while paused before the second file
  Run({"a.bin", "b.bin"});
  ASSERT_EQ(recorder_.logs.size(), 2u);
  EXPECT_EQ(recorder_.logs[1], Sjis(u8"ユーザによる中断が発生しました"));
  const std::vector<std::string> tail(recorder_.events.end() - 4, recorder_.events.end());
  // The stop is seen only after the wait has returned, and b.bin is never opened.
  EXPECT_EQ(tail, (std::vector<std::string>{"files 1/2", "wait", "stop?", "log"}));
}

TEST_F(ConversionJobTest, StopRequestedBeforeTheFirstFileConvertsNothing) {
  test::WriteFileText(Path("a.bin"), "x");
  recorder_.stop = true;
  Run({"a.bin"});
  EXPECT_EQ(recorder_.logs, std::vector<std::string>{Sjis(u8"ユーザによる中断が発生しました")});
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"files 0/1", "wait", "stop?", "log"}));
}

TEST_F(ConversionJobTest, EmptySelectionOnlyShowsTheTotalsAndFinishes) {
  Run({});
  EXPECT_TRUE(recorder_.logs.empty());
  EXPECT_EQ(recorder_.events, std::vector<std::string>{"files 0/0"});
}

TEST_F(ConversionJobTest, NoMemoryForTheJobsRecordsEndsItAtOnce) {
  test::WriteFileText(Path("a.bin"), "x");
  const struct {
    int allowed;
    std::string message;
  } cases[] = {
      {0, Sjis(u8"パス管理オブジェクトの初期化に失敗しました(抽出スレッド最上位)")},
      {1, Sjis(u8"実行ファイルの置かれているディレクトリの取得に失敗しました(抽出スレッド最上位)")},
      {2, Sjis(u8"入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)")},
      {3, Sjis(u8"入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)")},
      {4, Sjis(u8"入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)")},
      {5, Sjis(u8"入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)")},
      {6, Sjis(u8"ファイルストリームが作成できませんでした(抽出スレッド最上位)")},
  };
  for (const auto& c : cases) {
    ConversionJob* job = CreateConversionJob();
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(ParseFileSelection(&job->selection, (Path("a.bin") + '\0' + '\0').c_str()), 1);
    ASSERT_EQ(SetConversionJobOutputBase(job, Path("out").c_str()), 1);
    Recorder recorder;
    recorder.Attach(job->jobContext);
    {
      test::AllocationFailure failure(c.allowed);
      RunConversionJob(job);
    }
    EXPECT_EQ(recorder.logs, std::vector<std::string>{c.message}) << c.allowed;
    EXPECT_EQ(recorder.finished, 1) << c.allowed;
  }
}

// ------------------------------------------------------------ folders

// Files below the output directory, relative to it, sorted.
std::vector<std::string> OutputFiles(const fs::path& out) {
  std::vector<std::string> files;
  if (!fs::exists(out)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), out).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(ConversionJobTest, FoldersConvertBelowTheirOwnNames) {
  const samples::Bytes pak = samples::BuildPakV1({{"a.txt", {'a'}}});
  const samples::Bytes pga = samples::BuildPga(samples::MakePng(2, 2, false));
  for (const char* disc : {"disc1", "disc2"}) test::WriteFileBytes(Path(std::string(disc) + "/data.pak"), pak);
  test::WriteFileBytes(Path("disc2/sub/deep/title.pga"), pga);
  test::WriteFileText(Path("disc2/readme.txt"), "not a game file");  // skipped without a word
  test::WriteFileBytes(Path("loose.pak"), pak);
  Run({"disc1", "disc2", "loose.pak"});
  EXPECT_TRUE(recorder_.logs.empty()) << recorder_.logs[0];
  EXPECT_EQ(OutputFiles(Path("out")),
            (std::vector<std::string>{"disc1/data_pak/a.txt", "disc2/data_pak/a.txt",
                                      "disc2/sub/deep/convert/title.png", "loose_pak/a.txt"}));
  // Every regular file is one item of the job, in path order per folder.
  std::vector<std::string> sources;
  for (const std::string& event : recorder_.events) {
    if (event.rfind("source ", 0) == 0) sources.push_back(event.substr(7));
  }
  EXPECT_EQ(sources, (std::vector<std::string>{Path("disc1/data.pak"), Path("disc2/data.pak"),
                                               Path("disc2/readme.txt"), Path("disc2/sub/deep/title.pga"),
                                               Path("loose.pak")}));
  EXPECT_EQ(recorder_.events.front(), "files 0/3");  // the selection, then what the folders hold
  EXPECT_EQ(recorder_.events[1], "files 0/5");
  EXPECT_EQ(recorder_.events.back(), "files 5/5");
}

TEST_F(ConversionJobTest, StopDuringTheLastFileIsLoggedAtAnyWorkerCount) {
  // The stop turns on at the check point of the only file's second entry:
  // no check point of the walk follows, yet the stop ended entries and the
  // log says so, in line and with a pool alike.
  test::WriteFileBytes(Path("game.pak"),
                       samples::BuildPakV1({{"a.txt", {'a'}}, {"b.txt", {'b'}}, {"c.txt", {'c'}}}));
  for (uint32_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    recorder_ = Recorder();
    recorder_.stopAtQuery = 3;  // the walk's check, then the entries' checks
    workers_ = workers;
    const std::string out = "out" + std::to_string(workers);
    Run({"game.pak"}, out);
    ASSERT_FALSE(recorder_.logs.empty());
    EXPECT_EQ(recorder_.logs.back(), Sjis(u8"ユーザによる中断が発生しました"));
    EXPECT_LT(OutputFiles(Path(out)).size(), 3u);
  }
}

TEST_F(ConversionJobTest, FolderWalkSortsByPathAndFollowsNoLinks) {
  const samples::Bytes pak = samples::BuildPakV1({{"x.bin", {'x'}}});
  for (const char* name : {"f/b.pak", "f/a/z.pak", "f/a.pak", "f/A.pak", "elsewhere/e.pak"}) {
    test::WriteFileBytes(Path(name), pak);
  }
  if (!test::MakeSymlink(Path("elsewhere"), Path("f/linked-folder")) ||
      !test::MakeSymlink(Path("elsewhere/e.pak"), Path("f/linked.pak"))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  fs::create_directory(Path("f/empty"));
  Run({"f"});
  std::vector<std::string> sources;
  for (const std::string& event : recorder_.events) {
    if (event.rfind("source ", 0) == 0) sources.push_back(event.substr(7));
  }
  // Byte order of the whole path: "A" < "a.pak" < "a/" ('.' is 0x2E, '/' 0x2F) < "b".
  EXPECT_EQ(sources, (std::vector<std::string>{Path("f/A.pak"), Path("f/a.pak"), Path("f/a/z.pak"),
                                               Path("f/b.pak")}));
  EXPECT_EQ(OutputFiles(Path("out")),
            (std::vector<std::string>{"f/A_pak/x.bin", "f/a/z_pak/x.bin", "f/a_pak/x.bin", "f/b_pak/x.bin"}));
  EXPECT_TRUE(recorder_.logs.empty());
}

TEST_F(ConversionJobTest, EmptyFolderAndUnreadableFolder) {
  fs::create_directories(Path("empty"));
  Run({"empty"});
  EXPECT_TRUE(recorder_.logs.empty());
  EXPECT_EQ(recorder_.events.back(), "files 0/0");

  test::WriteFileText(Path("locked/inner/a.pak"), "x");
  fs::permissions(Path("locked/inner"), fs::perms::none);
  std::error_code unreadable;
  fs::directory_iterator probe(Path("locked/inner"), unreadable);
  if (!unreadable) {
    fs::permissions(Path("locked/inner"), fs::perms::owner_all);
    GTEST_SKIP() << "this user reads every folder (root, or a system without such permissions)";
  }
  recorder_ = Recorder();
  Run({"locked"});
  fs::permissions(Path("locked/inner"), fs::perms::owner_all);
  EXPECT_EQ(recorder_.logs, std::vector<std::string>{Sjis(u8"ファイルが開けませんでした(抽出スレッド最上位)") +
                                                      "(" + Path("locked/inner/") + ")"});
}

TEST_F(ConversionJobTest, ArchivesUnpackByNameImagesIntoConvert) {
  test::WriteFileBytes(Path("data.pak"), samples::BuildPakV2({{"a.txt", {'h', 'i'}}}));
  test::WriteFileBytes(Path("title.pga"), samples::BuildPga(samples::MakePng(4, 3, false)));
  Run({"data.pak", "title.pga"});
  EXPECT_TRUE(recorder_.logs.empty()) << recorder_.logs[0];
  EXPECT_EQ(test::ReadFileBytes(Path("out/data_pak/a.txt")), (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_TRUE(fs::is_regular_file(Path("out/convert/title.png")));
  EXPECT_EQ(recorder_.events.back(), "files 2/2");

  // The same input again goes next to the first output.
  recorder_ = Recorder();
  Run({"data.pak"});
  EXPECT_TRUE(fs::is_regular_file(Path("out/data_pak/_a.txt")));
}

TEST_F(ConversionJobTest, ArchiveFailingInItsProbeIsReportedOnceAndNotTriedFurther) {
  samples::Bytes pak = samples::BuildPakV1({{"a.txt", {'h', 'i'}}, {"b.txt", {'x'}}});
  pak.resize(12 + 20);  // the index stops in its first record: a read error
  test::WriteFileBytes(Path("broken.pak"), pak);
  Run({"broken.pak"});
  ASSERT_EQ(recorder_.logs.size(), 1u);
  const std::string suffix = "(" + Path("broken.pak") + ")";
  EXPECT_NE(recorder_.logs[0], Sjis(u8"対応していないファイルです") + suffix);
  EXPECT_EQ(recorder_.logs[0].substr(recorder_.logs[0].size() - suffix.size()), suffix);
  EXPECT_FALSE(fs::exists(Path("out")));
  EXPECT_EQ(recorder_.events.back(), "files 1/1");
}

// Every file below `top`, relative to it, sorted.
std::vector<std::string> AllFiles(const fs::path& top) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_symlink() && entry.is_regular_file()) files.push_back(fs::relative(entry.path(), top).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A folder spelled by where it leads (a final "..", "." or separator) goes
// below the name of the physical folder it leads to; any other spelling
// below its own last component. No spelling writes outside the base.
TEST_F(ConversionJobTest, FolderSpellingsNameTheFolderTheyLeadTo) {
  test::WriteFileBytes(Path("d/games/game.pak"), samples::BuildPakV1({{"a.txt", {'a'}}}));
  fs::create_directories(Path("d/games/inner/x"));
  const bool links = test::MakeSymlink(Path("d/games"), Path("d/link"));
  struct Case {
    const char* spelling;
    const char* output;  // below the case's base
    bool needsLink;
  };
  const Case cases[] = {
      {"d/games/inner/..", "games/game_pak/a.txt", false},
      {"d/games/inner/x/../..", "games/game_pak/a.txt", false},
      {"d/games/inner/../..", "d/games/game_pak/a.txt", false},
      {"d/games/", "games/game_pak/a.txt", false},
      {"d/games/.", "games/game_pak/a.txt", false},
      {"d/games", "games/game_pak/a.txt", false},
      {"d/link/", "games/game_pak/a.txt", true},
      {"d/link/.", "games/game_pak/a.txt", true},
      {"d/link", "link/game_pak/a.txt", true},
  };
  const std::vector<std::string> before = AllFiles(Path("d"));
  int row = 0;
  for (const Case& c : cases) {
    if (c.needsLink && !links) continue;
    recorder_ = Recorder();
    const std::string out = "out" + std::to_string(row++);
    Run({c.spelling}, out);
    EXPECT_TRUE(recorder_.logs.empty()) << c.spelling << ": " << recorder_.logs[0];
    EXPECT_EQ(OutputFiles(Path(out)), std::vector<std::string>{c.output}) << c.spelling;
    EXPECT_EQ(AllFiles(Path("d")), before) << c.spelling << " wrote outside its base";
  }

  // A root is "root", a drive root its letter.
  const std::string root = dir_.prefix().substr(0, platform::PathRootLength(dir_.prefix().c_str()));
  std::string name;
  ASSERT_TRUE(FolderOutputName(root.c_str(), &name));
  EXPECT_EQ(name, root.size() == 3 && root[1] == ':' ? root.substr(0, 1) : std::string("root"));
}

// The walk passes over where the job writes: the output base inside the
// folder, or the folder's own output tree when the base is the folder, and
// the hidden temporaries of outputs being written; so a second run converts
// what the first did.
TEST_F(ConversionJobTest, FolderWalkPassesOverTheJobsOwnOutput) {
  const samples::Bytes pak = samples::BuildPakV1({{"a.pga", samples::BuildPga(samples::MakePng(2, 2, false))}});
  test::WriteFileBytes(Path("in/game.pak"), pak);
  test::WriteFileBytes(Path("in/.tovaconv-host-1-2-3.tmp"), pak);  // another job's output in the making
  for (int round = 0; round < 2; ++round) {
    recorder_ = Recorder();
    Run({"in"}, "in/out");
    EXPECT_EQ(recorder_.events.back(), "files 1/1") << round;
  }
  EXPECT_EQ(OutputFiles(Path("in/out")).size(), 2u);

  // The base is the folder itself: its outputs go to g/g/.
  test::WriteFileBytes(Path("g/game.pak"), pak);
  for (int round = 0; round < 2; ++round) {
    recorder_ = Recorder();
    Run({"g/."}, "g");
    EXPECT_EQ(recorder_.events.back(), "files 1/1") << round;
  }
  EXPECT_EQ(OutputFiles(Path("g/g")).size(), 2u);
}

TEST(ConversionJob, NoneJobNotifiesNobody) {
  RunConversionJob(nullptr);
  DestroyConversionJob(nullptr);
  ConversionJob* job = CreateConversionJob();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(SetConversionJobOutputBase(job, nullptr), 0);
  DestroyConversionJob(job);  // a job never run is released whole
}

}  // namespace
}  // namespace tova
