// A job converts its images on a pool of workers, yet every call into the
// job context comes from the driver's thread, and the calls, names and bytes
// are those of a single worker: also when the job is stopped at any entry.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/conversion_job.h"
#include "media/png_encoder.h"
#include "samples/sample_writer.h"
#include "platform/platform.h"
#include "runtime/sjis_text.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

namespace fs = std::filesystem;
using samples::BmpKind;
using samples::Bytes;

// The files below a directory, relative; hidden temporaries (where the
// system has no unnamed files) only when asked.
std::set<std::string> FilesBelow(const std::string& root, bool temporaries = false) {
  std::set<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const bool temporary = it->path().filename().string().rfind(".tovaconv-", 0) == 0;
    if (it->is_regular_file() && temporary == temporaries)
      files.insert(std::filesystem::relative(it->path(), root).generic_string());
  }
  return files;
}

// Every call the driver makes, in order, with the output paths relative to
// the tree; and whether any came from another thread.
struct Calls {
  std::string root;
  std::thread::id driver;
  bool otherThread = false;
  std::vector<std::string> events;
  int stopAtWait = -1;   // the stop is pressed during this wait (as while paused)
  int stopAtQuery = -1;  // or seen at this stop query
  int waits = 0;
  int queries = 0;
  bool stopped = false;
  size_t stopSeenAt = 0;  // the events before the first stop answer
  std::set<std::string> onDiskAtStop;  // the files then
  int format = IMAGE_FORMAT_PNG;

  static Calls* Self(void* u) {
    Calls* self = static_cast<Calls*>(u);
    if (std::this_thread::get_id() != self->driver) self->otherThread = true;
    return self;
  }
  void Add(void* u, const std::string& event) { Self(u)->events.push_back(event); }
  std::string Relative(const char* path) const {
    std::string text = path ? path : "";
    return text.compare(0, root.size(), root) == 0 ? text.substr(root.size()) : text;
  }

  void Attach(JobContext* c) {
    SetStopQuery(c, [](void* u) {
      Calls* self = Self(u);
      if (++self->queries == self->stopAtQuery) self->stopped = true;
      if (self->stopped && !self->stopSeenAt) {
        self->stopSeenAt = self->events.size() + 1;
        self->onDiskAtStop = FilesBelow(self->root);
      }
      return self->stopped ? 1 : 0; }, this);
    SetImageFormatQuery(c, [](void* u) { return Self(u)->format; }, this);
    SetCompressionLevelQuery(c, [](void* u) { return Self(u) ? 1 : 1; }, this);
    SetWaitWhilePaused(c, [](void* u) {
      if (++Self(u)->waits == Self(u)->stopAtWait) Self(u)->stopped = true; }, this);
    SetShowDestination(c, [](void* u, const char* p) {
      Self(u)->events.push_back("to " + Self(u)->Relative(p)); }, this);
    SetShowItemProgress(c, [](void* u, uint32_t outputs, uint32_t done, uint32_t total) {
      Self(u)->events.push_back("items " + std::to_string(outputs) + " " + std::to_string(done) +
                                "/" + std::to_string(total)); }, this);
    SetShowFileProgress(c, [](void* u, uint32_t done, uint32_t total) {
      Self(u)->events.push_back("files " + std::to_string(done) + "/" + std::to_string(total)); }, this);
    SetLogMessage(c, [](void* u, const char* message, const char* name) {
      std::string line = std::string("log ") + (message ? message : "") + "(" +
                         Self(u)->Relative(name) + ")";
      // A message may name the output path as well.
      for (size_t at; (at = line.find(Self(u)->root)) != std::string::npos;)
        line.replace(at, Self(u)->root.size(), "OUT/");
      Self(u)->events.push_back(line); }, this);
    SetJobFinished(c, [](void* u) { Self(u)->events.push_back("finished"); }, this);
  }
};

// The names of the files that differ between two trees, or are in one only.
std::vector<std::string> Differences(const std::map<std::string, Bytes>& a,
                                     const std::map<std::string, Bytes>& b) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a) {
    auto other = b.find(name);
    if (other == b.end() || other->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : b) {
    if (!a.count(name)) names.push_back(name);
  }
  return names;
}

// The encoder asks the clock once per PNG: from the thread that converts it.
std::atomic<std::thread::id> g_clockThread;
// Where two call lists part, or empty when they are the same.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const std::string x = i < a.size() ? a[i] : "(end)";
    const std::string y = i < b.size() ? b[i] : "(end)";
    if (x != y) return "call " + std::to_string(i) + ": " + x + " | " + y;
  }
  return "";
}

int64_t FixedClock() {
  g_clockThread = std::this_thread::get_id();
  return 1704438489;
}

std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).generic_string()] = test::ReadFileBytes(entry.path());
    }
  }
  return files;
}

// A 4x1 8-bit run-length bitmap whose run goes past the row: it passes the
// bitmap test but no writer converts it, so its bytes are copied out.
Bytes UnconvertibleBitmap() {
  Bytes b{'B', 'M'};
  auto le = [&b](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const Bytes runs{5, 1, 0, 1};
  const uint32_t offBits = 14 + 40 + 1024;
  le(offBits + static_cast<uint32_t>(runs.size()), 4);
  le(0, 4);
  le(offBits, 4);
  for (uint32_t field : {40u, 4u, 1u}) le(field, 4);
  le(1, 2);  // planes
  le(8, 2);  // bits
  le(1, 4);  // BI_RLE8
  le(static_cast<uint32_t>(runs.size()), 4);
  for (int i = 0; i < 4; ++i) le(0, 4);
  for (uint32_t i = 0; i < 256; ++i) le(i * 0x010101u, 4);
  b.insert(b.end(), runs.begin(), runs.end());
  return b;
}

// Images of every kind and of varied sizes, so that workers finish out of
// order; copies between them; names that collide; two images that no
// writer converts (logged, copied out unchanged while later images are in
// work).
std::vector<samples::PakMember> Members() {
  const BmpKind kinds[] = {BmpKind::Rgba32, BmpKind::Rgb24, BmpKind::Palette8, BmpKind::Rle8,
                           BmpKind::Palette4, BmpKind::Rgb16, BmpKind::ArgbV5};
  std::vector<samples::PakMember> members;
  for (uint32_t i = 0; i < 40; ++i) {
    const std::string name = "img/i" + std::to_string(i % 30) + ".bmp";  // the last ten collide
    members.push_back({name, samples::MakeBmp(kinds[i % 7], 3 + (i * 29) % 90, 2 + (i * 17) % 70)});
    if (i % 6 == 0) members.push_back({"img/i" + std::to_string(i % 30) + ".png", samples::MakePng(3, 2, false)});
    if (i % 11 == 0) members.push_back({"d" + std::to_string(i) + ".bin", Bytes(100 + i, 7)});
    if (i == 20 || i == 21) members.push_back({"img/broken.bmp", UnconvertibleBitmap()});
    // A file, then a directory of the same name while the file waits to be
    // claimed (and the other way round).
    if (i == 25) members.push_back({"clash", Bytes(5, 1)});
    if (i == 26) members.push_back({"clash/inner.bin", Bytes(6, 2)});
    if (i == 27) members.push_back({"img/i3.png/inner.bin", Bytes(7, 3)});
    // A directory whose name is an underscored candidate of a file waiting
    // to be claimed: the file ("u" is a directory already) takes "_u" first.
    if (i == 28) {
      members.push_back({"u/a.bin", Bytes(3, 4)});
      members.push_back({"u", Bytes(4, 5)});
      members.push_back({"_u/b.bin", Bytes(5, 6)});
    }
    // Members that nested extractors claim: their own entries are counted
    // beside the archive entry that holds them.
    if (i == 12) members.push_back({"cg/title.pga", samples::SamplePga()});
    if (i == 13) members.push_back({"chara/rune.chr", samples::SampleChr()});
  }
  return members;
}

class WorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPngClock(FixedClock);
    test::WriteFileBytes(dir_.path() / "a.pak", samples::BuildPakV2(Members()));
    test::WriteFileBytes(dir_.path() / "b.pak", samples::BuildPakV1({{"t.dat", {'t'}}}));
  }

  // Runs the job on `workers` threads into out<tag>/, twice when asked
  // (the second run's names all collide with the first's).
  Calls Run(uint32_t workers, const std::string& tag, int format, int stopAtWait, int runs = 1,
            int stopAtQuery = -1) {
    Calls calls;
    const std::string out = dir_.prefix() + "out" + tag;
    calls.root = out + platform::kPathSeparator;
    calls.driver = std::this_thread::get_id();
    calls.stopAtWait = stopAtWait;
    calls.stopAtQuery = stopAtQuery;
    calls.format = format;
    for (int run = 0; run < runs; ++run) {
      ConversionJob* job = CreateConversionJob();
      EXPECT_NE(job, nullptr);
      const std::string buffer = dir_.native() + '\0' + "a.pak" + '\0' + "b.pak" + '\0' + '\0';
      EXPECT_EQ(ParseFileSelection(&job->selection, buffer.c_str()), 1);
      EXPECT_EQ(SetConversionJobOutputBase(job, out.c_str()), 1);
      job->workerCount = workers;
      calls.waits = 0;
      calls.queries = 0;
      calls.Attach(job->jobContext);
      RunConversionJob(job);
    }
    return calls;
  }

  void TearDown() override { SetPngClock(nullptr); }

  std::vector<std::string> Compare(const std::string& a, const std::string& b) {
    const auto one = Tree(dir_.path() / ("out" + a));
    EXPECT_GT(one.size(), 0u);
    return Differences(one, Tree(dir_.path() / ("out" + b)));
  }

  test::TempDir dir_;
};

TEST_F(WorkerPoolTest, AnyWorkerCountMakesTheCallsAndFilesOfOne) {
  // PNG for alpha only writes both forms.
  for (int format : {IMAGE_FORMAT_PNG, IMAGE_FORMAT_PNG_IF_ALPHA}) {
    const std::string tag = std::to_string(format);
    const Calls one = Run(1, "1-" + tag, format, -1, 2);
    ASSERT_FALSE(one.otherThread);
    for (uint32_t workers : {2u, 8u}) {
      const Calls many = Run(workers, std::to_string(workers) + "-" + tag, format, -1, 2);
      EXPECT_FALSE(many.otherThread) << workers;
      EXPECT_NE(g_clockThread.load(), std::this_thread::get_id()) << "converted in line";
      EXPECT_EQ(FirstDifference(many.events, one.events), "")
          << workers << " workers, format " << format;
      EXPECT_EQ(Compare("1-" + tag, std::to_string(workers) + "-" + tag),
                std::vector<std::string>{})
          << workers << " workers, format " << format;
    }
  }
}

// A stop seen at any check point, or pressed while the job waits (paused),
// ends the job at once at any worker count: nothing is claimed after it
// (work in hand is dropped), the log ends with the stop line, every entry
// counts as done and the files on disk are exactly the outputs counted.
TEST_F(WorkerPoolTest, NothingIsClaimedOnceAStopIsSeen) {
  for (uint32_t workers : {1u, 2u, 8u}) {
    for (bool pressedWhileWaiting : {false, true}) {
      for (int at = 1; at <= 70; at += pressedWhileWaiting ? 13 : 6) {
        std::string tag = "s";
        tag += std::to_string(workers);
        tag += pressedWhileWaiting ? 'w' : 'q';
        tag += std::to_string(at);
        const Calls calls = pressedWhileWaiting
                                ? Run(workers, tag, IMAGE_FORMAT_PNG, at)
                                : Run(workers, tag, IMAGE_FORMAT_PNG, -1, 1, at);
        const std::string where = tag;
        EXPECT_FALSE(calls.otherThread) << where;
        ASSERT_FALSE(calls.events.empty()) << where;
        EXPECT_EQ(calls.events.back(), "finished") << where;
        std::string lastItems;
        std::string lastLog;
        for (size_t i = 0; i < calls.events.size(); ++i) {
          const std::string& event = calls.events[i];
          if (event.compare(0, 6, "items ") == 0) lastItems = event;
          if (event.compare(0, 4, "log ") == 0) lastLog = event;
        }
        if (!calls.stopSeenAt) continue;  // the stop came after the last check
        // Outputs counted, entries done of announced.
        uint32_t outputs = 0, done = 0, total = 0;
        ASSERT_EQ(std::sscanf(lastItems.c_str(), "items %u %u/%u", &outputs, &done, &total), 3)
            << where;
        EXPECT_EQ(done, total) << where;
        // Nothing was claimed after the stop, and every file is counted.
        EXPECT_EQ(FilesBelow(calls.root), calls.onDiskAtStop) << where;
        EXPECT_EQ(FilesBelow(calls.root, true), std::set<std::string>{}) << where;
        EXPECT_EQ(calls.onDiskAtStop.size(), outputs) << where;
        const std::string stopLine = std::string("log ") + SjisText(u8"ユーザによる中断が発生しました").c_str() + "()";
        if (!lastLog.empty() && lastLog != stopLine) {
          // Only a stop during the last file leaves no stop line; then
          // nothing at all is logged after it.
          for (size_t i = calls.stopSeenAt; i < calls.events.size(); ++i)
            EXPECT_NE(calls.events[i].compare(0, 4, "log "), 0) << where << ": " << calls.events[i];
        }
      }
    }
  }
}

}  // namespace
}  // namespace tova
