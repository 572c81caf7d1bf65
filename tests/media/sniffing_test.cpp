// The PNG, Ogg and WAVE tests as tables of mutations of good fixtures, and
// the Ogg and WAVE tests over real sound files installed on the machine.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/sniffing.h"
#include "tests/media/media_test_support.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {

// The announced length and the bytes really written are separate, so a row can announce more than
// it holds: {"IDAT", 0x7FFFFFFF, 10} writes a huge length over ten data bytes.
struct PngChunkPlan {
  std::string type;
  uint32_t length;
  uint32_t present = 0xFFFFFFFF;  // data bytes really there; all when 0xFFFFFFFF
};

// Each chunk costs 12 bytes beside its data: length, type and CRC. The plan IHDR 13, IDAT 20, IEND
// 0 therefore gives 8 + 25 + 32 + 12 = 77 bytes.
Bytes MakePngBytes(const std::vector<PngChunkPlan>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const PngChunkPlan& c : chunks) {
    PutBe32(out, c.length);
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.present == 0xFFFFFFFF ? c.length : c.present, 0x5A);
    PutBe32(out, 0xC0FFEE00);  // the CRC is not checked
  }
  return out;
}

// Runs the stream test over the bytes placed after a 3-byte prefix, and
// checks that the position is back at the prefix's end.
int StreamAnswer(int (*test)(ByteStream*, uint32_t), const Bytes& bytes, uint32_t limit = 0xFFFFFFFF) {
  // The prefix makes the stretch begin at position 3, so a test that reads or returns to the
  // stream's absolute start gives itself away.
  Bytes data = {7, 7, 7};
  data.insert(data.end(), bytes.begin(), bytes.end());
  ByteStream* stream = CreateMemoryStream(data.data(), static_cast<uint32_t>(data.size()), STREAM_READ);
  StreamSeek(stream, 3, SEEK_FROM_START);
  const int answer = test(stream, limit);
  // Starting from 0 means that a StreamTell that stores nothing fails the check against 3.
  uint64_t position = 0;
  StreamTell(stream, &position);
  EXPECT_EQ(position, 3u) << "the test must put the stream back";
  StreamDestroy(stream);
  return answer;
}

TEST(IsPng, StreamAndBlockTestsAsATable) {
  const std::vector<PngChunkPlan> good = {{"IHDR", 13}, {"IDAT", 20}, {"IEND", 0}};
  Bytes trailing = MakePngBytes(good);
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  Bytes badSignature = MakePngBytes(good);
  badSignature[1] = 'Q';
  Bytes cut = MakePngBytes(good);
  // Only the final byte of IEND's CRC goes: the CRC's value does not matter, but its four bytes
  // must be there.
  cut.pop_back();
  struct Case {
    const char* name;
    Bytes bytes;
    int stream;
    // The block test has its own column because it is looser: an IHDR of length 12 and an IEND
    // with data pass it but fail the stream test.
    int block;
  } cases[] = {
      {"minimal PNG", MakePngBytes(good), 1, 1},
      {"bytes after IEND", trailing, 1, 1},
      {"other chunks in any order", MakePngBytes({{"IDAT", 1}, {"tEXt", 9}, {"IHDR", 13}, {"IEND", 0}}), 1, 1},
      {"no IDAT", MakePngBytes({{"IHDR", 13}, {"IEND", 0}}), 0, 0},
      {"two IHDR", MakePngBytes({{"IHDR", 13}, {"IHDR", 13}, {"IDAT", 2}, {"IEND", 0}}), 0, 0},
      {"IHDR of length 12", MakePngBytes({{"IHDR", 12}, {"IDAT", 2}, {"IEND", 0}}), 0, 1},
      {"IEND with data", MakePngBytes({{"IHDR", 13}, {"IDAT", 2}, {"IEND", 4}}), 0, 1},
      {"no IEND", MakePngBytes({{"IHDR", 13}, {"IDAT", 2}}), 0, 0},
      {"last CRC cut", cut, 0, 0},
      {"chunk length past the end", MakePngBytes({{"IHDR", 13}, {"IDAT", 0x7FFFFFFF, 10}}), 0, 0},
      {"chunk length that wraps", MakePngBytes({{"IHDR", 13}, {"IDAT", 0xFFFFFFF8u, 10}}), 0, 0},
      {"bad signature", badSignature, 0, 0},
      {"signature only", MakePngBytes({}), 0, 0},
      {"empty", {}, 0, 0},
  };
  // In the wrapping row, 0xFFFFFFF8 plus 12 bytes of length, type and CRC is 4 in 32-bit
  // arithmetic, so a walk that added in 32 bits would step a little forward instead of past the
  // end.
  for (const Case& c : cases) {
    EXPECT_EQ(StreamAnswer(IsPngStream, c.bytes), c.stream) << c.name;
    EXPECT_EQ(IsPngBlock(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.block) << c.name;
  }
  const Bytes png = MakePngBytes(good);
  // The limit counts from the stream's current position, not from its start: behind the 3-byte
  // prefix, 76 refuses the 77-byte PNG and 77 accepts it.
  EXPECT_EQ(StreamAnswer(IsPngStream, png, static_cast<uint32_t>(png.size() - 1)), 0) << "limit cuts IEND";
  EXPECT_EQ(StreamAnswer(IsPngStream, png, static_cast<uint32_t>(png.size())), 1);
  // 19 bytes end inside IHDR: the signature, the chunk's length and type, and three of its 13 data
  // bytes.
  EXPECT_EQ(IsPngBlock(png.data(), 19), 0);
  EXPECT_EQ(IsPngBlock(nullptr, 100), 0);
  EXPECT_EQ(IsPngStream(nullptr, 0xFFFFFFFF), 0);
}

// The header is 27 bytes, then come one size byte per segment and the body they add up to: {255,
// 255, 10} gives 27 + 3 + 520 = 550 bytes.
Bytes OggPage(const std::vector<uint8_t>& segments, uint8_t version = 0) {
  Bytes out = {'O', 'g', 'g', 'S', version, 2};
  out.insert(out.end(), 8 + 4 + 4 + 4, 0x11);  // granule, serial, sequence, checksum
  // The count is a single byte, so a page can be built with at most 255 segments.
  out.push_back(static_cast<uint8_t>(segments.size()));
  out.insert(out.end(), segments.begin(), segments.end());
  size_t body = 0;
  for (uint8_t s : segments) body += s;
  out.insert(out.end(), body, 0x33);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The tail rows fix the boundary: 26 stray bytes are too few for a page header and are tolerated,
// while 27 must be a page.
TEST(IsOggStream, PageWalkAsATable) {
  const Bytes page = OggPage({255, 255, 10});
  Bytes cutBody = page;
  cutBody.pop_back();
  Bytes cutTable = OggPage({});
  // Offset 26 is the segment count, behind the 6 leading bytes and the 20 filler bytes.
  cutTable[26] = 5;  // five segments announced, none there
  struct Case {
    const char* name;
    Bytes bytes;
    int answer;
  } cases[] = {
      {"one page", page, 1},
      {"two pages", Join({page, OggPage({0})}), 1},
      {"page without segments", OggPage({}), 1},
      {"tail of 26 bytes", Join({page, Bytes(26, 0xEE)}), 1},
      {"tail of 27 bytes that is no page", Join({page, Bytes(27, 0xEE)}), 0},
      {"version 1", OggPage({4}, 1), 0},
      {"body cut", cutBody, 0},
      {"segment table cut", cutTable, 0},
      {"fewer than 27 bytes", Bytes(page.begin(), page.begin() + 26), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamAnswer(IsOggStream, c.bytes), c.answer) << c.name;
  // One byte less than the page's 550 cuts its body through the limit, although the stream still
  // holds that byte.
  EXPECT_EQ(StreamAnswer(IsOggStream, page, static_cast<uint32_t>(page.size() - 1)), 0);
}

// The size field never counts the pad byte: size 13 with padding writes 8 + 13 + 1 = 22 bytes. The
// id must have at least four characters.
Bytes RiffChunk(const char* id, uint32_t size, bool pad = true) {
  Bytes out(id, id + 4);
  PutLe32(out, size);
  out.insert(out.end(), size, 0x44);
  if (pad && size % 2) out.push_back(0);
  return out;
}

// The size field counts the form and the chunks but not its own 8-byte header. A sizeDelta
// falsifies only that field; the bytes stay as they are.
Bytes Riff(const Bytes& chunks, int64_t sizeDelta = 0, const char* form = "WAVE") {
  Bytes out = {'R', 'I', 'F', 'F'};
  PutLe32(out, static_cast<uint32_t>(4 + chunks.size() + sizeDelta));
  out.insert(out.end(), form, form + 4);
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

TEST(IsWaveStream, ChunkWalkAsATable) {
  // These take 24 and 16 bytes, so the true RIFF size is 44. Delta 1 announces a byte that is not
  // there, delta -1 leaves the data chunk one byte over the end, and the row below 12 comes out at
  // 11.
  const Bytes fmt = RiffChunk("fmt ", 16), data = RiffChunk("data", 8);
  struct Case {
    const char* name;
    Bytes bytes;
    int answer;
  } cases[] = {
      {"fmt and data", Riff(Join({fmt, data})), 1},
      {"data before fmt", Riff(Join({data, fmt})), 1},
      {"odd-sized chunk with its pad byte", Riff(Join({fmt, RiffChunk("LIST", 13), data})), 1},
      // The last chunk is not skipped, so a missing pad byte at the very end
      // does not depend on whether the stream can seek past its end.
      {"odd last chunk without pad byte", Riff(Join({fmt, RiffChunk("data", 7, false)})), 1},
      {"bytes after the RIFF chunk", Join({Riff(Join({fmt, data})), Bytes(9, 1)}), 1},
      {"no fmt", Riff(data), 0},
      {"no data", Riff(fmt), 0},
      {"RIFF size past the stretch", Riff(Join({fmt, data}), 1), 0},
      {"RIFF size below 12", Riff(Join({fmt, data}), -(int64_t)(4 + fmt.size() + data.size()) + 11), 0},
      {"not WAVE", Riff(Join({fmt, data}), 0, "AVI "), 0},
      {"chunk past the RIFF end", Riff(Join({fmt, RiffChunk("data", 8)}), -1), 0},
      {"too short", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamAnswer(IsWaveStream, c.bytes), c.answer) << c.name;
}

// Sound files from Debian packages that no one here made.
void AcceptAll(const char* directory, const std::vector<std::string>& extensions,
               int (*test)(ByteStream*, uint32_t)) {
  // GTEST_SKIP returns from this helper only, so a caller must have nothing left to do after it.
  if (!std::filesystem::is_directory(directory)) GTEST_SKIP() << directory << " is not installed";
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string extension = entry.path().extension().string();
    // Extensions are compared exactly, so a name ending in ".WAV" is passed over.
    if (!entry.is_regular_file() ||
        std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
      continue;
    Bytes bytes = ReadFileBytes(entry.path());
    ByteStream* stream = CreateMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()), STREAM_READ);
    EXPECT_EQ(test(stream, 0xFFFFFFFF), 1) << entry.path();
    // The stream is not rewound in between: this call relies on the first test having put it back.
    EXPECT_EQ(IsPngStream(stream, 0xFFFFFFFF), 0) << entry.path();
    StreamDestroy(stream);
    ++seen;
  }
  // Without this, a directory holding no matching file would pass with nothing checked.
  if (seen == 0) GTEST_SKIP() << "no sound files in " << directory;
}

TEST(RealSoundFiles, FreedesktopOggFilesAreOgg) {
  AcceptAll("/usr/share/sounds/freedesktop/stereo", {".oga", ".ogg"}, IsOggStream);
}

TEST(RealSoundFiles, AlsaWaveFilesAreWave) {
  AcceptAll("/usr/share/sounds/alsa", {".wav"}, IsWaveStream);
}

}  // namespace
}  // namespace tova::test
