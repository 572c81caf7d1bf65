// Memory exhaustion injected at every allocation of a whole conversion job:
// a PAK archive with a member of every kind (bitmaps plain and run-length,
// PNG, Ogg, WAVE, a nested PGA and CHR, empty and unnamed members), a PGA
// image and a CHR sheet, in both image formats. This binary supplies the
// platform heap, so it can make any one allocation fail (or every one from
// some point on). Whatever fails, the job must end normally, call jobFinished
// once, and either report a failure in the log or write exactly what a clean
// run writes; under the sanitizers every failure path is also checked for
// leaks and bad accesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/conversion_job.h"
#include "platform/platform.h"
#include "samples/sample_writer.h"

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_failAt{-1};  // -1: none fails
std::atomic<bool> g_failFromThereOn{false};

bool ShouldFail() {
  const long n = g_allocations++;
  const long failAt = g_failAt.load();
  if (failAt < 0) return false;
  return g_failFromThereOn ? n >= failAt : n == failAt;
}

}  // namespace

namespace tova::platform {

void* HeapAllocate(size_t count) { return ShouldFail() ? nullptr : std::malloc(count); }
void* HeapReallocate(void* block, size_t count) {
  return ShouldFail() ? nullptr : std::realloc(block, count);
}
void HeapRelease(void* block) { std::free(block); }

}  // namespace tova::platform

namespace tova {
namespace {

namespace fs = std::filesystem;
using samples::Bytes;
using samples::BmpKind;

Bytes WithoutPngTimes(Bytes bytes);

// A failed allocation inside the search for a free name only makes that
// candidate count as taken, so the file comes out under a later candidate:
// with leading underscores, or in a numbered sibling directory. The outputs
// are therefore compared by content under their names with those marks
// removed ("game_pak01/a/__x.bmp" is "game_pak/a/x.bmp"), one line each.
std::string PlainName(const fs::path& relative) {
  std::string top = relative.begin()->string();
  if (top.size() > 2 && std::isdigit(static_cast<unsigned char>(top[top.size() - 1])) &&
      std::isdigit(static_cast<unsigned char>(top[top.size() - 2]))) {
    top.resize(top.size() - 2);
  }
  std::string leaf = relative.filename().string();
  leaf.erase(0, leaf.find_first_not_of('_'));
  fs::path plain = top;
  for (auto part = std::next(relative.begin()); part != relative.end(); ++part) {
    if (std::next(part) != relative.end()) plain /= *part;
  }
  return (relative.begin() == std::prev(relative.end()) ? fs::path(leaf) : plain / leaf).string();
}

std::vector<std::string> ReadOutputs(const fs::path& root) {
  std::vector<std::string> outputs;
  std::error_code error;
  if (!fs::exists(root, error)) return outputs;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes bytes = WithoutPngTimes(
        Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    outputs.push_back(PlainName(fs::relative(entry.path(), root)) + " " +
                      std::to_string(bytes.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()))));
  }
  std::sort(outputs.begin(), outputs.end());
  return outputs;
}

struct Outcome {
  std::vector<std::string> logs;
  int finished = 0;
  int imageFormat = IMAGE_FORMAT_BMP;
  long allocations = 0;
};

// The job's fixed texts differ only by what the PNG encoder stamps into
// them, so PNG output is compared without its time chunks.
Bytes WithoutPngTimes(Bytes bytes) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) return bytes;
  Bytes out(bytes.begin(), bytes.begin() + 8);
  size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const uint32_t length = (uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) |
                            (bytes[at + 2] << 8) | bytes[at + 3];
    if (length > bytes.size() - at - 12) break;
    const std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
    if (type != "tIME" && type != "tEXt") {
      out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + 12 + length);
    }
    at += 12 + length;
  }
  return out;
}

class AllocationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Output on a memory file system: hundreds of small jobs.
    std::error_code error;
    fs::path parent = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm")
                                                          : fs::temp_directory_path();
    std::random_device random;
    root_ = parent / ("tovaconv-alloc-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_ / "in");
    const Bytes png = samples::MakePng(5, 4, true, 1);
    Write("game.pak",
          samples::BuildPakV1({{"a/plain.bmp", samples::MakeBmp(BmpKind::Rgb24, 3, 2)},
                               {"rle.bmp", samples::MakeBmp(BmpKind::Rle8, 6, 3)},
                               {"alpha.bmp", samples::MakeBmp(BmpKind::Rgba32, 2, 2)},
                               {"p4.bmp", samples::MakeBmp(BmpKind::Palette4, 5, 2)},
                               {"image.png", png},
                               {"sound.ogg", samples::MakeOgg(1)},
                               {"voice.wav", samples::MakeWave(20)},
                               {"nested.pga", samples::BuildPga(png, true)},
                               {"nested.chr", samples::BuildChr(png, {{"f", 1, 2, 3, 4, png}})},
                               {"empty", {}},
                               {"", {'x'}}}));
    Write("title.pga", samples::BuildPga(samples::MakePng(3, 3, false, 2)));
    Write("sheet.chr", samples::BuildChr(png, {{"face", 0, 0, 2, 2, png}, {"", 1, 1, 1, 1, png}}));
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream out(root_ / "in" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // One job over the three inputs into `out`, with allocation `failAt`
  // failing (and every later one too when `fromThereOn`).
  Outcome Run(const fs::path& out, int imageFormat, long failAt, bool fromThereOn) {
    Outcome outcome;
    outcome.imageFormat = imageFormat;
    ConversionJob* job = CreateConversionJob();
    EXPECT_NE(job, nullptr);
    if (!job) return outcome;
    std::string selection = (root_ / "in").string() + "/";
    selection += '\0';
    for (const char* name : {"game.pak", "title.pga", "sheet.chr"}) {
      selection += name;
      selection += '\0';
    }
    selection += '\0';
    EXPECT_TRUE(ParseFileSelection(&job->selection, selection.c_str()));
    EXPECT_TRUE(SetConversionJobOutputBase(job, out.string().c_str()));
    JobContext* context = job->jobContext;
    SetImageFormatQuery(context, [](void* u) { return static_cast<Outcome*>(u)->imageFormat; },
                        &outcome);
    SetCompressionLevelQuery(context, [](void*) { return 1; }, nullptr);
    SetLogMessage(
        context,
        [](void* u, const char* message, const char* name) {
          static_cast<Outcome*>(u)->logs.push_back(std::string(message ? message : "") + "(" +
                                                   (name ? name : "") + ")");
        },
        &outcome);
    SetJobFinished(context, [](void* u) { ++static_cast<Outcome*>(u)->finished; }, &outcome);

    g_allocations = 0;
    g_failFromThereOn = fromThereOn;
    g_failAt = failAt;
    RunConversionJob(job);
    g_failAt = -1;
    outcome.allocations = g_allocations;
    return outcome;
  }

  void Sweep(int imageFormat) {
    const fs::path reference = root_ / "reference";
    const Outcome clean = Run(reference, imageFormat, -1, false);
    ASSERT_EQ(clean.finished, 1);
    ASSERT_TRUE(clean.logs.empty()) << clean.logs[0];
    const std::vector<std::string> expected = ReadOutputs(reference);
    ASSERT_GT(expected.size(), 10u);
    ASSERT_GT(clean.allocations, 50);

    int silent = 0;
    for (long n = 0; n < clean.allocations; ++n) {
      const fs::path out = root_ / ("out" + std::to_string(n));
      const Outcome outcome = Run(out, imageFormat, n, false);
      EXPECT_EQ(outcome.finished, 1) << "allocation " << n;
      if (outcome.logs.empty()) {
        // A failure that nobody reports must have lost nothing.
        EXPECT_EQ(ReadOutputs(out), expected) << "allocation " << n << " failed silently";
        ++silent;
      }
      std::error_code ignored;
      fs::remove_all(out, ignored);
    }
    // From some point on nothing can be allocated any more.
    for (long n = 0; n < clean.allocations; n += 7) {
      const fs::path out = root_ / ("exhausted" + std::to_string(n));
      const Outcome outcome = Run(out, imageFormat, n, true);
      EXPECT_EQ(outcome.finished, 1) << "allocations from " << n;
      std::error_code ignored;
      fs::remove_all(out, ignored);
    }
    RecordProperty("allocations", static_cast<int>(clean.allocations));
    RecordProperty("silent", silent);
  }

  fs::path root_;
};

TEST_F(AllocationFailureTest, EveryAllocationOfABmpJob) { Sweep(IMAGE_FORMAT_BMP); }
TEST_F(AllocationFailureTest, EveryAllocationOfAPngJob) { Sweep(IMAGE_FORMAT_PNG); }

}  // namespace
}  // namespace tova
