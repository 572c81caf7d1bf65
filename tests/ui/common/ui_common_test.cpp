// The pieces both dialogs share: the job built from chosen paths, the log
// ring and its file, the events with the close sequence, the default output
// folder and the progress texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/memory.h"
#include "tests/support/temp_dir.h"
#include "ui/common/dialog_events.h"
#include "ui/common/dialog_layout.h"
#include "ui/common/job_request.h"
#include "ui/common/log_file.h"
#include "ui/common/log_ring.h"
#include "ui/common/output_folder.h"
#include "ui/common/program_path.h"
#include "ui/common/progress_display.h"

namespace tova {
namespace {

namespace fs = std::filesystem;
using test::Sjis;

std::vector<std::string> SelectionPaths(const ConversionJob* job) {
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < FileSelectionCount(&job->selection); ++i) {
    char* path = FileSelectionPath(&job->selection, i);
    paths.push_back(path ? path : "<none>");
    // FileSelectionPath hands over a buffer that the caller frees; push_back has copied the text
    // by now.
    MemFree(path);
  }
  return paths;
}

// ------------------------------------------------------------ the job

TEST(JobRequest, EveryChosenPathReachesTheSelectionInOrder) {
  // Each list must come back from the job exactly as it went in, whatever directory the paths
  // share. In the last row ソ is 0x83 0x5C and 表 is 0x95 0x5C in code page 932, and 0x5C alone is a
  // backslash: code that looked for separators byte by byte would cut these names in two.
  const std::vector<std::vector<std::string>> cases = {
      {"/in/a.pak"},
      {"/in/a.pak", "/in/b.pga", "/in/c.chr"},
      {"/in/x/a.pak", "/in/y/b.pak", "/in/c.pak"},  // different directories: the shared one
      {"/a.pak", "/b.pak"},                          // in the root
      {"/r/a", "/s/b"},                              // sharing only the root
      {"/in/dir.pak/a", "/in/dir.pak"},              // a folder and a file inside it
      {Sjis(u8"/ゲーム/ソ/表.pak"), Sjis(u8"/ゲーム/ソ/ソ.pak")},  // trail bytes 0x5C
  };
  for (const auto& paths : cases) {
    // Starts as a non-null text, so that the null expected below proves that success writes the
    // pointer and does not merely leave it alone.
    const char* failure = "unset";
    ConversionJob* job = CreateJobForInputs(paths, "/out", &failure);
    // An ASSERT, since the lines below read through the job.
    ASSERT_NE(job, nullptr) << paths[0];
    EXPECT_EQ(failure, nullptr);
    EXPECT_EQ(SelectionPaths(job), paths);
    EXPECT_STREQ(job->outputBase, "/out");
    DestroyConversionJob(job);
  }
}

// One file is stored as its full path, several as the shared directory followed by the bare names.
// A NUL ends each string and a second one ends the list, so "/in/a" and "/in/b" become "/in", "a",
// "b" and an empty string.
TEST(JobRequest, BufferHasTheOpenFileDialogsForms) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs in the expected string; a plain literal would be cut at
  // the first one. In "\0a" the escape stops before the letter, but a name beginning with a digit
  // from 0 to 7 would be read as part of the octal escape.
  EXPECT_EQ(SelectionBuffer({"/in/a.pak"}), "/in/a.pak\0\0"s);
  EXPECT_EQ(SelectionBuffer({"/in/a", "/in/b"}), "/in\0a\0b\0\0"s);
  // The root keeps its slash as the shared directory, since without it that first string would be
  // empty and would end the list.
  EXPECT_EQ(SelectionBuffer({"/a", "/b"}), "/\0a\0b\0\0"s);
  EXPECT_EQ(SelectionBuffer({}), "");
  EXPECT_EQ(SelectionBuffer({"a", "b"}), "");  // nothing shared: no selection
}

TEST(JobRequest, NoOutputBaseAndNoSelection) {
  const char* failure = nullptr;
  // An empty output folder is stored as a null outputBase, not as an empty string.
  ConversionJob* job = CreateJobForInputs({"/in/a.pak"}, "", &failure);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->outputBase, nullptr);  // the job goes beside the program
  DestroyConversionJob(job);

  // Without inputs there is no job to destroy, and the reason comes back through failure. That
  // text is in code page 932, hence the conversion before it is compared with the UTF-8 literal.
  EXPECT_EQ(CreateJobForInputs({}, "/out", &failure), nullptr);
  EXPECT_EQ(platform::Cp932ToUtf8(failure), "ファイル名設定用メモリの確保に失敗しました");
}

// ------------------------------------------------------------ the log

TEST(LogRing, KeepsTheNewest256NewestFirst) {
  LogRing ring;
  int dropped = 0;
  // add returns true when the full ring had to drop its oldest line to take the new one. Of 300
  // lines the first 256 fit, so 44 calls report a drop.
  for (int i = 0; i < 300; ++i) dropped += ring.add("line " + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(dropped, 300 - 256);
  ASSERT_EQ(ring.size(), 256u);
  EXPECT_EQ(ring.line(0), "line 299");
  // Index 0 is the newest line, so index 255 is 299 - 255 = 44, the oldest one still held.
  EXPECT_EQ(ring.line(255), "line 44");
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
  // An emptied ring has room again, so adding to it reports no drop.
  EXPECT_FALSE(ring.add("again"));
}

TEST(LogFile, NameForTheExecutable) {
  const struct {
    const char* executable;
    const char* log;
  } cases[] = {
      {"/opt/conv.exe", "/opt/conv_log.txt"},              // extension replaced
      {"/opt/tovaconv-gui", "/opt/tovaconv-gui_log.txt"},  // none: appended
      {"/opt/v1.2/tool", "/opt/v1.2/tool_log.txt"},        // a dot in a directory only
      {"/opt/a.b.c", "/opt/a.b_log.txt"},                  // the name's last dot
  };
  for (const auto& c : cases) EXPECT_EQ(LogFileNameFor(c.executable), c.log) << c.executable;
}

// The log's name is taken from the running program, so this test holds only while its binary is
// called ui_common_tests: renaming the build target means changing the expected name too.
TEST(LogFile, DefaultPathIsTheProgramsLogNameInTheFolder) {
  std::string program;
  ASSERT_TRUE(ReadProgramPath(&program));
  const std::string name = fs::path(LogFileNameFor(program.c_str())).filename().string();
  EXPECT_EQ(name, "ui_common_tests_log.txt");
  // The folder may come with or without a closing slash; both forms must give the same path, with
  // one separator.
  EXPECT_EQ(DefaultLogFilePath("/home/u/out"), "/home/u/out/" + name);
  EXPECT_EQ(DefaultLogFilePath("/home/u/out/"), "/home/u/out/" + name);
}

// The ring holds its lines in code page 932, and SaveLogFile converts them for the two UTF-8
// forms. "x" was added last and therefore comes first in the file.
TEST(LogFile, LinesNewestFirstInEitherEncoding) {
  test::TempDir temp;
  LogRing ring;
  ring.add(Sjis(u8"対応していないファイルです(/in/a.dat)"));
  ring.add(Sjis(u8"ソ表"));
  ring.add("x");
  const std::string sjis = Sjis(u8"ソ表"), unsupported = Sjis(u8"対応していないファイルです(/in/a.dat)");
  // Besides the character set, the encoding decides the line ends and the mark: Cp932 and
  // Utf8WithBom end lines with CR LF, plain Utf8 with LF alone, and just Utf8WithBom begins with
  // the three bytes EF BB BF.
  const struct {
    LogEncoding encoding;
    std::string expected;
  } cases[] = {
      {LogEncoding::Cp932, "x\r\n" + sjis + "\r\n" + unsupported + "\r\n"},
      {LogEncoding::Utf8, "x\nソ表\n対応していないファイルです(/in/a.dat)\n"},
      {LogEncoding::Utf8WithBom, "\xEF\xBB\xBFx\r\nソ表\r\n対応していないファイルです(/in/a.dat)\r\n"},
  };
  for (const auto& c : cases) {
    const std::string path = temp.prefix() + "log.txt";
    const char* failure = "unset";
    ASSERT_EQ(SaveLogFile(ring, path.c_str(), c.encoding, &failure), 1);
    EXPECT_EQ(failure, nullptr);
    // Read back as raw bytes, so that a changed line end or a missing mark fails the comparison.
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected);  // the second save replaced the first
  }
}

TEST(LogFile, EmptyLogGivesAnEmptyFileAndAFailedOpenIsSaid) {
  test::TempDir temp;
  LogRing ring;
  const std::string path = temp.prefix() + "sub/log.txt";  // missing directories are made
  // The failure pointer may be null and the message argument left out when the caller wants no
  // reason.
  ASSERT_EQ(SaveLogFile(ring, path.c_str(), LogEncoding::Cp932, nullptr), 1);
  EXPECT_TRUE(test::ReadFileBytes(path).empty());

  test::WriteFileText(temp.path() / "blocker", "x");  // a file where a directory should be
  const std::string blocked = temp.prefix() + "blocker/log.txt";
  const char* failure = nullptr;
  std::string message;
  // A failed save returns 0 and gives two texts: failure is the fixed sentence, message the longer
  // text for the user, built from that sentence, the path and the reason, with a line break
  // between them.
  EXPECT_EQ(SaveLogFile(ring, blocked.c_str(), LogEncoding::Utf8, &failure, &message), 0);
  EXPECT_EQ(platform::Cp932ToUtf8(failure), "ファイルが開けませんでした");
  // The message names the path and the system's reason, as the refusal of
  // an output folder does.
  const std::string shown = platform::Cp932ToUtf8(message.c_str());
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(shown.rfind("ファイルが開けませんでした\n" + blocked + "\n", 0), 0u) << shown;
  // The system's wording differs between machines, so the test asks only that something follows
  // the second line break: the text must be longer than the sentence, the path and the two breaks
  // together.
  EXPECT_GT(shown.size(), std::string("ファイルが開けませんでした\n\n").size() + blocked.size()) << shown;
}

// ------------------------------------------------------------ events

struct PostedActions {
  // The commands in the order they were posted; the order is part of what the close test checks.
  std::vector<std::string> posted;
  // CloseDialogRound passes the dialog on as an untyped pointer, so the object given to it
  // together with kRecordingActions must be a PostedActions.
  static PostedActions* Of(void* dialog) { return static_cast<PostedActions*>(dialog); }
};

// These actions record and do nothing else, so a round leaves the events as they were. The
// initializers have to keep the order in which CloseActions declares its fields.
const CloseActions kRecordingActions = {
    .postPauseCommand = [](void* d) { PostedActions::Of(d)->posted.push_back("pause"); },
    .postStopCommand = [](void* d) { PostedActions::Of(d)->posted.push_back("stop"); },
    .postClose = [](void* d) { PostedActions::Of(d)->posted.push_back("close"); },
};

// One round either finishes the close or asks for another. When idle it destroys the events and
// returns 1; with a job running it returns 0 and posts the commands, with "close" last so that the
// dialog looks again later. A paused job gets "pause" first, because a worker held in
// WaitUntilResumed could not get on to see the stop.
TEST(DialogEvents, CloseWaitsForTheJobWithoutBlocking) {
  const struct {
    const char* name;
    bool running;
    bool paused;
    int result;
    std::vector<std::string> posted;
  } cases[] = {
      {"idle: closes now", false, false, 1, {}},
      {"idle and paused: closes now", false, true, 1, {}},
      {"running: stop, then look again", true, false, 0, {"stop", "close"}},
      {"running paused: resume first", true, true, 0, {"pause", "stop", "close"}},
  };
  for (const auto& c : cases) {
    DialogEvents events{};
    ASSERT_EQ(CreateDialogEvents(&events), 1);
    // No worker is started here: the busy event alone makes IsJobRunning true.
    if (c.running) platform::SetEvent(events.busyEvent);
    if (c.paused) TogglePause(&events);
    PostedActions actions;
    EXPECT_EQ(CloseDialogRound(&events, &kRecordingActions, &actions), c.result) << c.name;
    EXPECT_EQ(actions.posted, c.posted) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(events.stopEvent, nullptr) << c.name;  // destroyed with the window
      EXPECT_EQ(events.busyEvent, nullptr);
      EXPECT_EQ(events.runEvent, nullptr);
    } else {
      EXPECT_TRUE(IsJobRunning(&events)) << c.name;  // nothing changed yet: the commands do it
    }
    // In the idle rows the round has already destroyed the events, so this also requires that a
    // second DestroyDialogEvents does no harm.
    DestroyDialogEvents(&events);
  }
}

// Follows one set of events through pause, resume, stop and destruction, with a real thread held
// in the wait that the worker uses.
TEST(DialogEvents, PauseStopAndTheWorkersWaits) {
  DialogEvents events{};
  ASSERT_EQ(CreateDialogEvents(&events), 1);
  EXPECT_FALSE(IsJobRunning(&events));
  EXPECT_FALSE(IsJobPaused(&events));
  EXPECT_EQ(AnswerStopQuery(events.stopEvent), 0);
  WaitUntilResumed(events.runEvent);  // not paused: returns at once

  // TogglePause returns the state after the change: true for paused here, false for resumed
  // further down.
  EXPECT_TRUE(TogglePause(&events));
  EXPECT_TRUE(IsJobPaused(&events));
  std::atomic<bool> resumed{false};
  // StartThread passes a single pointer, so the event and the flag travel together. Both the
  // struct and the flag live on this test's stack, and setting the flag is the last thing the
  // thread does with them.
  struct Waiter {
    platform::Event* run;
    std::atomic<bool>* resumed;
  } waiter{events.runEvent, &resumed};
  ASSERT_TRUE(platform::StartThread(
      [](void* w) {
        auto* self = static_cast<Waiter*>(w);
        WaitUntilResumed(self->run);
        *self->resumed = true;
      },
      &waiter));
  // Gives the thread time to start and reach the wait. On a slow machine the flag is simply still
  // false, so the check below cannot fail for being early.
  platform::Sleep(150);
  EXPECT_FALSE(resumed.load());  // held while paused
  EXPECT_FALSE(TogglePause(&events));
  // Polls for up to 100 * 20 ms = 2 s and goes on as soon as the thread has set the flag.
  for (int i = 0; i < 100 && !resumed; ++i) platform::Sleep(20);
  EXPECT_TRUE(resumed.load());

  platform::SetEvent(events.stopEvent);
  EXPECT_EQ(AnswerStopQuery(events.stopEvent), 1);
  // Without an event there is no stop request, and the wait below returns at once instead of
  // blocking.
  EXPECT_EQ(AnswerStopQuery(nullptr), 0);
  WaitUntilResumed(nullptr);
  DestroyDialogEvents(&events);
  // The queries must still answer after the events are destroyed: no job is running and there is
  // nothing to pause.
  EXPECT_FALSE(IsJobRunning(&events));
  EXPECT_FALSE(TogglePause(&events));
}

// A job that the worker runs through: busy while it runs, clear at its end
// (the dialog's jobFinished does that; here a minimal one).
TEST(DialogEvents, StartedWorkerRunsTheJobAndAStopRequestIsCleared) {
  DialogEvents events{};
  ASSERT_EQ(CreateDialogEvents(&events), 1);
  platform::SetEvent(events.stopEvent);  // left from an earlier job
  // The input does not exist, so the worker has nothing to convert, yet it still asks the stop
  // query and reports its end.
  ConversionJob* job = CreateJobForInputs({"/nonexistent/a.pak"}, "/nonexistent-out", nullptr);
  ASSERT_NE(job, nullptr);
  // Shared with the worker thread through both callbacks, hence the atomics. stopAnswer starts at
  // -1, which neither answer uses, so the 0 expected at the end also proves that the query was
  // asked.
  struct Seen {
    DialogEvents* events;
    std::atomic<int> finished{0};
    std::atomic<int> stopAnswer{-1};
  } seen{&events};
  SetStopQuery(job->jobContext, [](void* s) {
    auto* self = static_cast<Seen*>(s);
    self->stopAnswer = AnswerStopQuery(self->events->stopEvent);
    return self->stopAnswer.load();
  }, &seen);
  // Clearing the busy event is this callback's duty: without it IsJobRunning would stay true and
  // the loop below would run to its limit.
  SetJobFinished(job->jobContext, [](void* s) {
    auto* self = static_cast<Seen*>(s);
    platform::ResetEvent(self->events->busyEvent);
    self->finished++;
  }, &seen);
  // The loop after this relies on the busy event being set by the time StartJobWorker returns;
  // otherwise it would end at once. It waits at most 250 * 20 ms = 5 s.
  ASSERT_EQ(StartJobWorker(&events, job), 1);
  for (int i = 0; i < 250 && IsJobRunning(&events); ++i) platform::Sleep(20);
  EXPECT_FALSE(IsJobRunning(&events));
  EXPECT_EQ(seen.finished.load(), 1);
  EXPECT_EQ(seen.stopAnswer.load(), 0);  // the old request did not stop the new job
  DestroyDialogEvents(&events);
}

// ------------------------------------------------------------ output folder

TEST(OutputFolder, ProgramDirectoryOnlyWhereItTakesOutputElseTovaconvInDocuments) {
  // The Windows rule (programs in folders of their own, case ignored) and
  // the Linux one, in this system's separator.
  const struct {
    // The program's directory is chosen when it takes output, is writable and does not lie in the
    // temporary folder. Otherwise it is "tovaconv" in the documents folder, or the program's
    // directory again when no documents folder is known. Unpacking is asked for just where the
    // directory would take output but is temporary, so the Linux row below /tmp says false.
    const char* name;
    bool takesOutput;
    const char* program;
    bool writable;
    const char* temporary;
    const char* documents;
    const char* folder;
    bool unpackFirst;  // the dialog asks for the zip to be unpacked
  } cases[] = {
      {"portable and writable", true, "/Games/tova", true, "/Users/u/Temp", "/Users/u/Docs", "/Games/tova", false},
      {"not writable", true, "/Programs/tova", false, "/Users/u/Temp", "/Users/u/Docs", "/Users/u/Docs/tovaconv", false},
      {"unpacked into the temporary folder", true, "/users/U/temp/zip1/tova", true, "/Users/u/Temp/",
       "/Users/u/Docs", "/Users/u/Docs/tovaconv", true},
      {"the temporary folder itself", true, "/Users/u/Temp", true, "/Users/u/Temp", "/Users/u/Docs",
       "/Users/u/Docs/tovaconv", true},
      {"a sibling of the temporary folder", true, "/Users/u/Temp2", true, "/Users/u/Temp", "/Users/u/Docs",
       "/Users/u/Temp2", false},
      {"no temporary folder known", true, "/Games/tova", true, "", "/Users/u/Docs", "/Games/tova", false},
      {"Linux: never a bin directory", false, "/home/u/.local/bin", true, "/tmp", "/home/u", "/home/u/tovaconv", false},
      {"Linux: root's home", false, "/usr/local/bin", true, "/tmp", "/", "/tovaconv", false},
      {"no documents folder known", false, "/usr/bin", false, "/tmp", "", "/usr/bin", false},
      {"Linux: started below /tmp", false, "/tmp/x/bin", true, "/tmp", "/home/u", "/home/u/tovaconv", false},
      {"nothing known", false, "", false, "", "", "", false},
  };
  for (const auto& c : cases) {
    // The last fact has case ignored, which the row with "/users/U/temp" needs to match
    // "/Users/u/Temp/". The comparison also goes by whole names: "/Users/u/Temp2" begins with the
    // same letters but is not inside "/Users/u/Temp".
    const OutputFolderFacts facts{c.takesOutput, c.program, c.writable, c.temporary, c.documents, true};
    EXPECT_EQ(ChooseOutputFolder(facts), c.folder) << c.name;
    EXPECT_EQ(IsProgramInTemporaryFolder(facts), c.unpackFirst) << c.name;
  }
  // Case counts where the system says so.
  EXPECT_TRUE(IsPathBelow("/TMP/a", "/tmp", true));
  EXPECT_FALSE(IsPathBelow("/TMP/a", "/tmp", false));
  // The root already ends in its separator; adding another before comparing would look for "//"
  // and miss.
  EXPECT_TRUE(IsPathBelow("/tmp/a", "/", false));

  // Here: ~/tovaconv, whatever the program's directory.
  std::string home;
  ASSERT_TRUE(platform::HomeDirectory(&home));
  // With "/" as the home directory a plain join would give "//tovaconv".
  EXPECT_EQ(DefaultOutputFolder(), (home == "/" ? home : home + "/") + "tovaconv");
}

TEST(OutputFolder, WritableDirectoryTest) {
  test::TempDir temp;
  EXPECT_TRUE(platform::IsWritableDirectory(temp.path().c_str()));
  test::WriteFileText(temp.path() / "file", "x");
  EXPECT_FALSE(platform::IsWritableDirectory((temp.prefix() + "file").c_str()));
  EXPECT_FALSE(platform::IsWritableDirectory((temp.prefix() + "missing").c_str()));
  EXPECT_FALSE(platform::IsWritableDirectory(""));
  fs::create_directory(temp.path() / "locked");
  // 0555 allows reading and entering but not writing. The system does not hold root to these bits,
  // so the expected answer depends on who runs the test.
  chmod((temp.prefix() + "locked").c_str(), 0555);
  // Root may write anywhere; anyone else is refused.
  EXPECT_EQ(platform::IsWritableDirectory((temp.prefix() + "locked").c_str()), geteuid() == 0);
  chmod((temp.prefix() + "locked").c_str(), 0755);

  std::string home;
  ASSERT_TRUE(platform::HomeDirectory(&home));
  EXPECT_EQ(home.front(), '/');
}

// ------------------------------------------------------------ progress

TEST(ProgressDisplay, PositionsAndTexts) {
  // The percentage is rounded down: 2 of 3 gives 66 and 999 of 1000 gives 99, so the bar is not
  // full while a file is left. The text is capped like the bar, 7 of 5 reading "5/5", except when
  // the total is 0.
  const struct {
    uint32_t done, total;
    int position;
    const char* text;
  } cases[] = {
      {0, 0, 0, "0/0"}, {1, 3, 33, "1/3"}, {2, 3, 66, "2/3"}, {999, 1000, 99, "999/1000"},
      {5, 5, 100, "5/5"}, {7, 5, 100, "5/5"},  // done beyond total: a full bar, capped
      {4, 0, 0, "4/0"},                        // no total: the count stays as given
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressPosition(c.done, c.total), c.position) << c.done << "/" << c.total;
    EXPECT_EQ(FileProgressText(c.done, c.total), c.text);
  }
  EXPECT_EQ(OutputCountText(12), "12");

  EXPECT_EQ(platform::Cp932ToUtf8(JobEndText(false, 83, 2, 300).c_str()), "完了: 出力 83、記録 2、対象外 300");
  // The largest uint32_t, which would print as -1 if the count were formatted as signed.
  EXPECT_EQ(platform::Cp932ToUtf8(JobEndText(true, 0, 1, 4294967295u).c_str()),
            "中止しました: 出力 0、記録 1、対象外 4294967295");
  EXPECT_EQ(platform::Cp932ToUtf8(CaptionWithProgress(Sjis(u8"「TOVA+RUNE～トヴァルーネ～」変換ツール").c_str(), 42).c_str()),
            "「TOVA+RUNE～トヴァルーネ～」変換ツール - 42%");
}

// ------------------------------------------------------------ layout

TEST(DialogLayout, ControlsFollowTheWindowAsTheirFlagsSay) {
  // The starting rectangle as left, top, width and height. Widening by 50 makes the width 350 and
  // heightening by 60 the height 140, while following right or down moves the corner and keeps the
  // size. A size that would go negative, as 300 - 400, stops at 0.
  const PixelRect log{10, 400, 300, 80};
  const struct {
    const char* name;
    unsigned follow;
    int dx, dy;
    PixelRect place;
  } cases[] = {
      {"fixed", FOLLOW_NONE, 50, 60, log},
      {"log", FOLLOW_WIDEN | FOLLOW_HEIGHTEN, 50, 60, {10, 400, 350, 140}},
      {"row below the log", FOLLOW_DOWN, 50, 60, {10, 460, 300, 80}},
      {"参照...", FOLLOW_RIGHT, 50, 60, {60, 400, 300, 80}},
      {"smaller window: the log shrinks", FOLLOW_HEIGHTEN, 0, -50, {10, 400, 300, 30}},
      {"never below nothing", FOLLOW_WIDEN | FOLLOW_HEIGHTEN, -400, -100, {10, 400, 0, 0}},
  };
  for (const auto& c : cases) {
    const PixelRect got = FollowResize(log, c.follow, c.dx, c.dy);
    // Compared as vectors so that one check covers the four values and a failure prints them.
    EXPECT_EQ(std::vector<int>({got.left, got.top, got.width, got.height}),
              std::vector<int>({c.place.left, c.place.top, c.place.width, c.place.height}))
        << c.name;
  }
}

// The log may shrink from 140 to 50, so the window's height can go down to 1062 - 90 = 972. A
// screen 1000 high is above that and gives 1000; one 600 high gives 972, taller than the screen.
// An area of 0 counts as unknown and leaves the template's size.
TEST(DialogLayout, SmallestAndOpeningSizes) {
  const PixelSize templateSize{430, 1062};
  const int log = 140, threeLines = 50;  // the template's log, and three lines of it
  const struct {
    const char* name;
    PixelSize area;
    PixelSize minimum;
  } minimums[] = {
      {"the screen holds the template", {1920, 1080}, {430, 1062}},
      {"a lower screen: its height", {1920, 1000}, {430, 1000}},
      {"a very low screen: three lines of the log", {1920, 600}, {430, 1062 - (log - threeLines)}},
      {"a narrow screen", {400, 1080}, {400, 1062}},
      {"no screen known", {0, 0}, {430, 1062}},
  };
  for (const auto& c : minimums) {
    const PixelSize got = MinimumWindowSize(templateSize, c.area, log, threeLines);
    EXPECT_EQ(got.width, c.minimum.width) << c.name;
    EXPECT_EQ(got.height, c.minimum.height) << c.name;
  }
  // The minimum is the one found above for a screen 1920 by 1000. Its height equals the screen's,
  // so whatever was remembered opens 1000 high, and only the width varies, between 430 and 1920.
  const PixelSize minimum{430, 1000}, area{1920, 1000};
  const struct {
    const char* name;
    PixelSize remembered;
    PixelSize opening;
  } openings[] = {
      {"nothing remembered: the template, within the screen", {0, 0}, {430, 1000}},
      {"remembered", {800, 900}, {800, 1000}},
      {"remembered larger than the screen", {3000, 3000}, {1920, 1000}},
      {"remembered smaller than the minimum", {100, 100}, {430, 1000}},
  };
  for (const auto& c : openings) {
    const PixelSize got = OpeningWindowSize(c.remembered, minimum, templateSize, area);
    EXPECT_EQ(got.width, c.opening.width) << c.name;
    EXPECT_EQ(got.height, c.opening.height) << c.name;
  }
}

}  // namespace
}  // namespace tova
