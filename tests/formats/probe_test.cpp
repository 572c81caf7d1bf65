// Probe answers of the three formats, as tables of faults made in one good
// fixture per format. Every probe must leave the stream where it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

#include "formats/chr.h"
#include "formats/pak.h"
#include "formats/pga.h"
#include "formats/pga_key.h"
#include "runtime/memory.h"
#include "tests/formats/format_fixtures.h"
#include "tests/formats/recording_heap.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {

using samples::BuildChr;
using samples::BuildPakV1;
using samples::BuildPakV2;
using samples::BuildPga;
using samples::BuildPgaWithKey;
using samples::MakePng;

// A null message is right for rows whose answer is not Error, because CheckRows then expects an
// empty text. `mutate` edits a copy in place and may change its length.
struct FaultRow {
  const char* fault;
  std::function<void(Bytes&)> mutate;
  Answer answer;
  const char8_t* message = nullptr;  // for Answer::Error
};

// Applies each row to a fresh copy, so faults never add up, and checks answer, stream position and
// message together. The trace names the row in a failure.
void CheckRows(ProbeFunction probe, const Bytes& good, const std::vector<FaultRow>& rows) {
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.fault);
    Bytes data = good;
    row.mutate(data);
    const ProbeOutcome outcome = RunProbe(probe, data);
    EXPECT_EQ(outcome.answer, row.answer) << Utf8(outcome.message);
    EXPECT_TRUE(outcome.positionKept);
    // Expected messages are written in UTF-8 and turned into code page 932, the encoding of the
    // error text. A row that is not an error also proves that no message was left behind.
    const std::string expected = row.answer == Answer::Error ? Sjis(row.message) : "";
    EXPECT_EQ(outcome.message, expected);
  }
}

// ------------------------------------------------------------------ PAK

// Two entries: "a.txt" (5 bytes at 92) and "dir/b.bin" (3 bytes at 97).
Bytes GoodPakV1() { return BuildPakV1({{"a.txt", {'h', 'e', 'l', 'l', 'o'}}, {"dir/b.bin", {1, 2, 3}}}); }
// Version 1 has a 12-byte header and 40-byte records: 32 bytes of name, the size at +32, the
// offset at +36. The second record starts at 12 + 40 = 52 and the data at 12 + 2 * 40 = 92.
constexpr size_t kV1Size0 = 12 + 32, kV1Offset0 = 12 + 36;
constexpr size_t kV1Size1 = 52 + 32, kV1Offset1 = 52 + 36;

// Two entries: "a.txt" (5 bytes at 33) and an unnamed one (3 bytes at 38).
Bytes GoodPakV2() { return BuildPakV2({{"a.txt", {'h', 'e', 'l', 'l', 'o'}}, {"", {1, 2, 3}}}); }
// Version 2 has a 10-byte header and records of a length byte, the name, the offset and then the
// size, the reverse of version 1. "a.txt" fills bytes 10 to 23 (1 + 5 + 4 + 4), the unnamed record
// 24 to 32, and the data starts at 33.
constexpr size_t kV2Offset0 = 16, kV2Size0 = 20, kV2Offset1 = 25, kV2Size1 = 29;

// Reads the constants back from the built archives, so a change of the builder's layout fails here
// rather than turning the fault rows into edits of the wrong bytes.
TEST(PakFixture, LayoutIsWhatTheRowsAssume) {
  const Bytes v1 = GoodPakV1();
  ASSERT_EQ(v1.size(), 100u);
  EXPECT_EQ(LoadLe32(&v1[kV1Offset0]), 92u);
  EXPECT_EQ(LoadLe32(&v1[kV1Size1]), 3u);
  EXPECT_EQ(LoadLe32(&v1[kV1Offset1]), 97u);
  const Bytes v2 = GoodPakV2();
  ASSERT_EQ(v2.size(), 41u);
  EXPECT_EQ(LoadLe32(&v2[kV2Offset0]), 33u);
  EXPECT_EQ(LoadLe32(&v2[kV2Size1]), 3u);
}

TEST(PakProbe, GoodArchivesListTheirEntries) {
  const ProbeOutcome v1 = RunProbe(CreatePakExtractor, GoodPakV1());
  ASSERT_EQ(v1.answer, Answer::Accepted);
  EXPECT_EQ(v1.names, (std::vector<std::string>{"a.txt", test::Native("dir/b.bin")}));
  EXPECT_TRUE(v1.positionKept);
  // ReadEntry puts the archive at stream position 0 and RunProbe at 4, so offsets have to be taken
  // from where the archive starts.
  EXPECT_EQ(ReadEntry(CreatePakExtractor, GoodPakV1(), 1), (Bytes{1, 2, 3}));

  const ProbeOutcome v2 = RunProbe(CreatePakExtractor, GoodPakV2());
  ASSERT_EQ(v2.answer, Answer::Accepted);
  EXPECT_EQ(v2.names, (std::vector<std::string>{"a.txt", "noname00001"}));
  EXPECT_EQ(ReadEntry(CreatePakExtractor, GoodPakV2(), 0), (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST(PakProbe, Version1Faults) {
  // A version 1 index that ends early is an error, while version 2 answers the same fault with
  // NotThisFormat.
  const char8_t* truncated = u8"実インデックス読み込みエラー(PAKV1インデックス読み込み)";
  // The archive is 100 bytes. Offset 101 lies past it, 97 + 4 ends at 101, and 93 + 3 = 96 still
  // fits although it shares bytes with "a.txt". 97 + 0xFFFFFFF0 would wrap to 81 in 32 bits and
  // seem to fit, so the check must not rest on a 32-bit sum. The count of 16,000,000 is within
  // PAK_MAX_ENTRIES, as its answer shows, and fails only on reading the index.
  CheckRows(CreatePakExtractor, GoodPakV1(),
            {
                {"truncated header", [](Bytes& b) { b.resize(11); }, Answer::NotThisFormat},
                {"truncated index", [](Bytes& b) { b.resize(12 + 40 + 10); }, Answer::Error,
                 truncated},
                {"count 0", [](Bytes& b) { PutU32(b, 8, 0); }, Answer::NotThisFormat},
                {"count huge (index would be 640 MB)", [](Bytes& b) { PutU32(b, 8, 16000000); },
                 Answer::Error, truncated},
                {"count beyond the table limit",
                 [](Bytes& b) { PutU32(b, 8, PAK_MAX_ENTRIES + 1); }, Answer::NotThisFormat},
                {"offset past the end", [](Bytes& b) { PutU32(b, kV1Offset1, 101); },
                 Answer::NotThisFormat},
                {"offset below the header", [](Bytes& b) { PutU32(b, kV1Offset0, 11); },
                 Answer::NotThisFormat},
                {"offset 12 inside the index is accepted",
                 [](Bytes& b) { PutU32(b, kV1Offset0, 12); }, Answer::Accepted},
                {"end beyond the data", [](Bytes& b) { PutU32(b, kV1Size1, 4); },
                 Answer::NotThisFormat},
                {"size that wraps 32 bits", [](Bytes& b) { PutU32(b, kV1Size1, 0xFFFFFFF0u); },
                 Answer::NotThisFormat},
                {"overlapping entries are accepted", [](Bytes& b) { PutU32(b, kV1Offset1, 93); },
                 Answer::Accepted},
                {"all entries of size 0",
                 [](Bytes& b) {
                   // Entries of size 0 are dropped; with both gone the archive is empty and
                   // refused like a count of 0.
                   PutU32(b, kV1Size0, 0);
                   PutU32(b, kV1Size1, 0);
                 },
                 Answer::NotThisFormat},
                {"wrong magic", [](Bytes& b) { b[0] = 'f'; }, Answer::NotThisFormat},
            });
}

TEST(PakProbe, Version2Faults) {
  // The archive is 41 bytes and its index ends at 33. Offset 42 is past the data, 30 lies in the
  // second record (24 to 32), and 38 + 4 = 42 runs over the end. Offset 33 for the second entry
  // shares the bytes of "a.txt" and is accepted. The cut to 30 bytes hits the second record.
  CheckRows(CreatePakExtractor, GoodPakV2(),
            {
                {"truncated header", [](Bytes& b) { b.resize(9); }, Answer::NotThisFormat},
                {"truncated index", [](Bytes& b) { b.resize(30); }, Answer::NotThisFormat},
                {"count 0", [](Bytes& b) { PutU32(b, 6, 0); }, Answer::NotThisFormat},
                {"count huge", [](Bytes& b) { PutU32(b, 6, 16000000); }, Answer::NotThisFormat},
                {"offset past the end", [](Bytes& b) { PutU32(b, kV2Offset1, 42); },
                 Answer::NotThisFormat},
                // Behind its own record but inside the index: known only at the end.
                {"offset inside the index", [](Bytes& b) { PutU32(b, kV2Offset0, 32); },
                 Answer::NotThisFormat},
                {"offset inside its own record", [](Bytes& b) { PutU32(b, kV2Offset1, 30); },
                 Answer::NotThisFormat},
                {"end beyond the data", [](Bytes& b) { PutU32(b, kV2Size1, 4); },
                 Answer::NotThisFormat},
                {"overlapping entries are accepted", [](Bytes& b) { PutU32(b, kV2Offset1, 33); },
                 Answer::Accepted},
                {"all entries of size 0",
                 [](Bytes& b) {
                   PutU32(b, kV2Size0, 0);
                   PutU32(b, kV2Size1, 0);
                 },
                 Answer::NotThisFormat},
                {"byte 0 holds any value", [](Bytes& b) { b[0] = 0xFF; }, Answer::Accepted},
                {"wrong magic", [](Bytes& b) { b[5] = '3'; }, Answer::NotThisFormat},
            });
}

TEST(PakProbe, NamesAreDecodedAndCheckedPerEntry) {
  const std::string sofa = Sjis(u8"ソファ\\表.bmp");  // trail bytes 5C, and one real backslash
  const std::string exact(32, 'n');
  // The second unnamed entry is stored at index 2, but "gone" has size 0 and is dropped, so it
  // comes out as noname00001.
  const Bytes v1 = BuildPakV1({{"", {1}},
                               {"gone", {}},
                               {"", {2}},
                               {sofa, {3}},
                               {"up/../../x", {4}},
                               {exact, {5}}});
  const ProbeOutcome outcome = RunProbe(CreatePakExtractor, v1);
  ASSERT_EQ(outcome.answer, Answer::Accepted);
  // Size-0 entries vanish and unnamed ones are numbered after the dropping;
  // a name with ".." has no output name; a 32-byte name has no terminator.
  // Output names are native: the code page 932 names come out as UTF-8.
  EXPECT_EQ(outcome.names,
            (std::vector<std::string>{"noname00000", "noname00001",
                                      test::Native(reinterpret_cast<const char*>(u8"ソファ/表.bmp")), "<none>",
                                      exact}));
}

TEST(PakProbe, NamesOfEveryLengthKeepTheirEntries) {
  // Version 2 names of 0 to 255 bytes side by side in the table; a stored
  // zero byte ends a name.
  const std::string longest(255, 'x');
  // 255 is the most a one-byte length can state. The explicit 7 carries the zero byte of
  // "cut\0off" into the name, where the plain literal would end at it.
  const Bytes v2 = BuildPakV2({{"", {1}},
                               {longest, {2}},
                               {"gone", {}},
                               {std::string("cut\0off", 7), {3}},
                               {"b", {4}},
                               {"", {5}}});
  const ProbeOutcome outcome = RunProbe(CreatePakExtractor, v2);
  ASSERT_EQ(outcome.answer, Answer::Accepted);
  EXPECT_EQ(outcome.names,
            (std::vector<std::string>{"noname00000", longest, "cut", "b", "noname00004"}));
  // After the drop, index 3 is "b" and no longer "cut": the content has to move with its name.
  EXPECT_EQ(ReadEntry(CreatePakExtractor, v2, 3), (Bytes{4}));
}

// ------------------------------------------------------------------ PGA

Bytes SmallPng(uint32_t seed = 0) { return MakePng(4, 4, false, seed); }

TEST(PgaProbe, RestoresThePngImage) {
  const Bytes png = SmallPng();
  const std::string name = test::Native("bg/t.pga");
  const ProbeOutcome whole = RunProbe(CreatePgaExtractor, BuildPga(png), NO_SIZE_LIMIT, name.c_str());
  ASSERT_EQ(whole.answer, Answer::Accepted);
  // For PGA the table is the restored image itself, and the single entry carries the container's
  // name unchanged.
  EXPECT_EQ(whole.table, png);
  EXPECT_EQ(whole.names, std::vector<std::string>{name});
  EXPECT_EQ(ReadEntry(CreatePgaExtractor, BuildPga(png), 0), png);

  // Without IEND the standard chunk is appended: the same image again.
  const ProbeOutcome cut = RunProbe(CreatePgaExtractor, BuildPga(png, /*dropIend=*/true));
  ASSERT_EQ(cut.answer, Answer::Accepted);
  EXPECT_EQ(cut.table, png);

  // A complete IEND is kept together with whatever follows it.
  Bytes trailing = BuildPga(png);
  trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'});
  Bytes expected = png;
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(RunProbe(CreatePgaExtractor, trailing).table, expected);
}

TEST(PgaProbe, Faults) {
  // The image starts at byte 3. Cutting to 8 bytes leaves 5 of it, too few for the 8-byte PNG
  // signature. b[3 + 25] is image byte 25, inside the IHDR data, which spans bytes 16 to 28.
  CheckRows(CreatePgaExtractor, BuildPga(SmallPng()),
            {
                {"\"PGA\" alone", [](Bytes& b) { b.resize(3); }, Answer::NotThisFormat},
                {"fewer than 8 image bytes", [](Bytes& b) { b.resize(8); },
                 Answer::NotThisFormat},
                {"shorter than the magic", [](Bytes& b) { b.resize(2); }, Answer::NotThisFormat},
                {"wrong magic", [](Bytes& b) { b[2] = 'B'; }, Answer::NotThisFormat},
                {"magic but not an image",
                 [](Bytes& b) {
                   b.resize(3);
                   for (int i = 0; i < 100; ++i) b.push_back(static_cast<uint8_t>(i * 37));
                 },
                 Answer::NotThisFormat},
                {"magic and a broken chunk walk", [](Bytes& b) { b[3 + 25] = 0x7F; },
                 Answer::NotThisFormat},
            });
}

TEST(PgaProbe, SizeLimitEndsTheImageInsideALargerStream) {
  // What follows the limit is never read into the image.
  const Bytes png = SmallPng();
  Bytes data = BuildPga(png, /*dropIend=*/true);
  const uint32_t limit = static_cast<uint32_t>(data.size());
  // Shaped like an IEND chunk, but its last four bytes are not the checksum of the standard one.
  // Were it read despite the limit, the table would differ from `png`; with the limit the standard
  // chunk is appended instead.
  data.insert(data.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 1, 2, 3, 4});
  const ProbeOutcome outcome = RunProbe(CreatePgaExtractor, data, limit);
  ASSERT_EQ(outcome.answer, Answer::Accepted);
  EXPECT_EQ(outcome.table, png);
  EXPECT_EQ(RunProbe(CreatePgaExtractor, data, 0).answer, Answer::NotThisFormat);
  // A limit beyond the end of the stream is ignored.
  const ProbeOutcome beyond = RunProbe(CreatePgaExtractor, BuildPga(png), limit + 1000);
  ASSERT_EQ(beyond.answer, Answer::Accepted) << Utf8(beyond.message);
  EXPECT_EQ(beyond.table, png);
}

class PgaKeyTest : public ::testing::Test {
 protected:
  // The context is made by its member initializer. The null check sits here because a fatal ASSERT
  // needs a void function, and failing here skips the test body.
  void SetUp() override { ASSERT_NE(context, nullptr); }
  void TearDown() override { DestroyJobContext(context); }
  const uint8_t otherKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  JobContext* context = CreateJobContext();
};

TEST_F(PgaKeyTest, ForeignKeyIsRecoveredFromTheImage) {
  const Bytes png = SmallPng(3);
  // No context is passed, so the probe has to find the key from the data.
  const ProbeOutcome outcome = RunProbe(CreatePgaExtractor, BuildPgaWithKey(png, otherKey));
  ASSERT_EQ(outcome.answer, Answer::Accepted);
  EXPECT_EQ(outcome.table, png);
  uint8_t recovered[8];
  const Bytes pga = BuildPgaWithKey(png, otherKey);
  RecoverPgaKey(&pga[3], recovered);
  EXPECT_EQ(0, std::memcmp(recovered, otherKey, 8));
}

TEST_F(PgaKeyTest, OverrideUsesThatKeyOnly) {
  const Bytes png = SmallPng(4);
  SetPgaKeyOverride(context, otherKey);
  EXPECT_EQ(RunProbe(CreatePgaExtractor, BuildPgaWithKey(png, otherKey), NO_SIZE_LIMIT, "data.bin",
                     context).table,
            png);
  // No built-in key and no recovery with an override.
  EXPECT_EQ(RunProbe(CreatePgaExtractor, BuildPga(png), NO_SIZE_LIMIT, "data.bin", context).answer,
            Answer::NotThisFormat);
  // The setting is the job's: another job (none here) has the default.
  EXPECT_EQ(RunProbe(CreatePgaExtractor, BuildPga(png)).table, png);
  // Null removes the override, and the image made with the built-in key, refused above under the
  // same context, opens again.
  SetPgaKeyOverride(context, nullptr);
  EXPECT_EQ(RunProbe(CreatePgaExtractor, BuildPga(png), NO_SIZE_LIMIT, "data.bin", context).table,
            png);
}

// ------------------------------------------------------------------ CHR

struct ChrLayout {
  Bytes bytes;
  size_t countAt;      // F
  size_t frame1;       // first sub-frame record
  size_t frame1Data;   // its D
  size_t frame1Image;  // its stored image
};

// A base image and two frames: "face" and an unnamed one.
ChrLayout GoodChr() {
  const Bytes base = MakePng(6, 6, true, 1);
  ChrLayout layout;
  // 0xFFFF is the largest 16-bit value and has to come out as 65535, not -1. The empty name makes
  // the probe number the frame.
  layout.bytes = BuildChr(base, {{"face", 1, 2, 3, 4, MakePng(3, 4, true, 2)},
                                 {"", 0xFFFF, 0, 5, 5, MakePng(5, 5, false, 3)}});
  // The base image follows the 8-byte header without its 8-byte PNG signature, so F sits exactly
  // at base.size(). The value at byte 4 is the same number.
  layout.countAt = 8 + base.size() - 8;
  layout.frame1 = layout.countAt + 4;
  // The record starts with a length byte and the four letters "face"; D follows. Four bytes of D
  // and eight more stand before the image.
  layout.frame1Data = layout.frame1 + 1 + 4;
  layout.frame1Image = layout.frame1Data + 4 + 8;
  return layout;
}

TEST(ChrProbe, GoodSheetListsBaseFramesAndTextList) {
  const ChrLayout chr = GoodChr();
  ASSERT_EQ(LoadLe32(&chr.bytes[4]), chr.countAt);
  ASSERT_EQ(LoadLe32(&chr.bytes[chr.countAt]), 2u);
  ASSERT_EQ(0, std::memcmp(&chr.bytes[chr.frame1 + 1], "face", 4));

  const ProbeOutcome outcome =
      RunProbe(CreateChrExtractor, chr.bytes, NO_SIZE_LIMIT, test::Native(Sjis(u8"キャラ/a.b.chr")).c_str());
  ASSERT_EQ(outcome.answer, Answer::Accepted);
  // Dots of the last component become "_" in frame names; the directory
  // part keeps its own.
  EXPECT_EQ(outcome.names,
            (std::vector<std::string>{test::Native(Sjis(u8"キャラ/a.b.chr")), test::Native(Sjis(u8"キャラ/a_b_chrface")),
                                      test::Native(Sjis(u8"キャラ/a_b_chr002")), test::Native(Sjis(u8"キャラ/a.b.txt"))}));
  // Entry 0 is the base image, 1 and 2 are the frames and 3 is the text list. An unnamed frame
  // gets its entry index as three digits, here 002.
  EXPECT_EQ(ReadEntry(CreateChrExtractor, chr.bytes, 1), MakePng(3, 4, true, 2));
  const Bytes list = ReadEntry(CreateChrExtractor, chr.bytes, 3);
  // ReadEntry probes under "data.bin", so the list says data_bin and not a_b_chr. Lines end in CR
  // LF.
  EXPECT_EQ(std::string(list.begin(), list.end()),
            "data_binface, x:1, y:2, width:3, height:4\r\n"
            "data_bin002, x:65535, y:0, width:5, height:5\r\n");
}

TEST(ChrProbe, SheetWithoutFramesHasNoTextList) {
  const Bytes base = MakePng(6, 6, true, 1);
  const ProbeOutcome outcome = RunProbe(CreateChrExtractor, BuildChr(base, {}, true));
  ASSERT_EQ(outcome.answer, Answer::Accepted);
  EXPECT_EQ(outcome.names, std::vector<std::string>{"data.bin"});
  EXPECT_EQ(ReadEntry(CreateChrExtractor, BuildChr(base, {}, true), 0), base);
}

TEST(ChrProbe, Faults) {
  const ChrLayout chr = GoodChr();
  const size_t d = chr.frame1Data, image = chr.frame1Image, count = chr.countAt;
  // L counts the signature that is not stored, so 8 means no image bytes at all. Cutting at count
  // + 2 halves F. Byte 4 of a stored image is the first letter of "IHDR", and 'X' spoils that
  // chunk type. Cutting 20 bytes removes the last frame's 12-byte IEND and part of the chunk
  // before it. With F at 0 the old frame records are just bytes after the end, which are ignored.
  CheckRows(CreateChrExtractor, chr.bytes,
            {
                {"truncated header", [](Bytes& b) { b.resize(7); }, Answer::NotThisFormat},
                {"wrong magic", [](Bytes& b) { b[0] = 'C'; }, Answer::NotThisFormat},
                {"L of 8", [](Bytes& b) { PutU32(b, 4, 8); }, Answer::NotThisFormat},
                {"L past the end", [](Bytes& b) { PutU32(b, 4, 0x7FFFFFFF); },
                 Answer::NotThisFormat},
                {"bad base image", [](Bytes& b) { b[8 + 4] = 'X'; }, Answer::NotThisFormat},
                {"count missing", [count](Bytes& b) { b.resize(count + 2); },
                 Answer::NotThisFormat},
                {"F huge", [count](Bytes& b) { PutU32(b, count, 15000000); },
                 Answer::NotThisFormat},
                {"F beyond the table limit", [count](Bytes& b) { PutU32(b, count, 0xFFFFFFFF); },
                 Answer::NotThisFormat},
                {"D of 8", [d](Bytes& b) { PutU32(b, d, 8); }, Answer::NotThisFormat},
                {"D past the end", [d](Bytes& b) { PutU32(b, d, 0xFFFFFF00u); },
                 Answer::NotThisFormat},
                {"bad frame image", [image](Bytes& b) { b[image + 4] = 'X'; },
                 Answer::NotThisFormat},
                {"truncated inside the last frame", [](Bytes& b) { b.resize(b.size() - 20); },
                 Answer::NotThisFormat},
                {"F 0 leaves only the base image", [count](Bytes& b) { PutU32(b, count, 0); },
                 Answer::Accepted},
                {"bytes after the last frame are ignored",
                 [](Bytes& b) { b.insert(b.end(), 7, 0xEE); }, Answer::Accepted},
            });
}

TEST(ChrProbe, FrameNameWithParentComponentHasNoOutputName) {
  const Bytes base = MakePng(6, 6, true, 1);
  const Bytes chr = BuildChr(base, {{"/../evil", 0, 0, 1, 1, MakePng(1, 1, false, 0)}});
  const ProbeOutcome outcome = RunProbe(CreateChrExtractor, chr);
  ASSERT_EQ(outcome.answer, Answer::Accepted);
  // Entry 0 is the base image, so 1 is the bad frame. The name costs the sheet only this output
  // name, not its acceptance.
  EXPECT_EQ(outcome.names[1], "<none>");
}

// ------------------------------------------------------------- all three

TEST(AllProbes, ContainerNameIsKeptExactly) {
  // The name of a file the user chose is exact: '\\' is an ordinary character
  // of it on this platform and makes no directory, so "..\\" leads nowhere.
  if (test::kWindowsPaths) GTEST_SKIP() << "'\\' is the separator of Windows names and in none of them";
  const char* name = "..\\..\\evil.x";
  const ProbeOutcome pga = RunProbe(CreatePgaExtractor, BuildPga(SmallPng()), NO_SIZE_LIMIT, name);
  ASSERT_EQ(pga.answer, Answer::Accepted);
  EXPECT_EQ(pga.names, std::vector<std::string>{name});
  const ProbeOutcome chr = RunProbe(CreateChrExtractor, GoodChr().bytes, NO_SIZE_LIMIT, name);
  ASSERT_EQ(chr.answer, Answer::Accepted);
  // The whole name is one component here, so every dot of it turns to '_' in frame names. The text
  // list swaps only the last extension.
  EXPECT_EQ(chr.names, (std::vector<std::string>{name, "__\\__\\evil_xface", "__\\__\\evil_x002",
                                                 "..\\..\\evil.txt"}));
  // A name that is not text at all is kept too.
  const ProbeOutcome raw = RunProbe(CreatePgaExtractor, BuildPga(SmallPng()), NO_SIZE_LIMIT, "\xFF\x83");
  EXPECT_EQ(raw.names, std::vector<std::string>{"\xFF\x83"});
}

TEST(AllProbes, DataOfNoFormatLeavesStreamAndErrorTextAlone) {
  const Bytes junk{'n', 'o', 't', ' ', 'a', ' ', 'g', 'a', 'm', 'e', ' ', 'f', 'i', 'l', 'e'};
  for (ProbeFunction probe : {CreatePakExtractor, CreatePgaExtractor, CreateChrExtractor}) {
    const ProbeOutcome outcome = RunProbe(probe, junk);
    EXPECT_EQ(outcome.answer, Answer::NotThisFormat);
    EXPECT_TRUE(outcome.positionKept);
    // A limit of 0 leaves no data at all, even for a good file.
    EXPECT_EQ(RunProbe(probe, GoodPakV1(), 0).answer, Answer::NotThisFormat);
    EXPECT_EQ(RunProbe(probe, Bytes{}).answer, Answer::NotThisFormat);
  }
}

TEST(AllProbes, PositionBeyondTheEndIsAnError) {
  const std::pair<ProbeFunction, const char8_t*> cases[] = {
      {CreatePakExtractor, u8"ストリーム位置が不正(PAKデコーダオブジェクト作成)"},
      {CreatePgaExtractor, u8"ストリーム位置が不正(PGAデコーダオブジェクト作成)"},
      {CreateChrExtractor, u8"ストリーム位置が不正(CHRデコーダオブジェクト作成)"},
  };
  for (const auto& [probe, message] : cases) {
    // Position 11 in a stream of 10 bytes. Built by hand because RunProbe starts at 4, never past
    // the end of its buffer.
    ByteStream* stream = CreateSparseStream({}, 10, 11);
    ErrorText* errorText = CreateErrorText(0);
    EXPECT_EQ(probe("x", stream, NO_SIZE_LIMIT, errorText, nullptr), nullptr);
    EXPECT_EQ(ErrorMessage(errorText), Sjis(message));
    DestroyErrorText(errorText);
    StreamDestroy(stream);
  }
}

TEST(AllProbes, FourGibibytesOfImageDataAreNeitherPgaNorChr) {
  // Nothing but the head is stored: the answer comes from the size alone.
  const Bytes head = BuildPga(SmallPng());
  for (ProbeFunction probe : {CreatePgaExtractor, CreateChrExtractor}) {
    // 2^32 bytes is one more than a 32-bit length can hold.
    ByteStream* stream = CreateSparseStream(head, uint64_t{1} << 32, 0);
    ErrorText* errorText = CreateErrorText(0);
    EXPECT_EQ(probe("x", stream, NO_SIZE_LIMIT, errorText, nullptr), nullptr);
    EXPECT_FALSE(HasError(errorText));
    // Starts at 1 so that a StreamTell that writes nothing cannot pass for position 0.
    uint64_t position = 1;
    EXPECT_TRUE(StreamTell(stream, &position));
    EXPECT_EQ(position, 0u);
    DestroyErrorText(errorText);
    StreamDestroy(stream);
  }
}

TEST(AllProbes, HugeDeclaredCountsInATinyFileAllocateNothingBig) {
  // 20-byte files that declare 16 million entries or frames.
  Bytes v1{'F', 'i', 'l', 'e', 'P', 'a', 'c', 'k'};
  v1.resize(20);
  PutU32(v1, 8, 16000000);
  Bytes v2{0, 'P', 'A', 'C', 'K', '2'};
  v2.resize(20);
  PutU32(v2, 6, 16000000);
  const Bytes png = SmallPng();
  Bytes chr = BuildChr(png, {});
  // In a sheet without frames F is the last four bytes. The 20 zeros added next are far less than
  // 15,000,000 records need.
  PutU32(chr, chr.size() - 4, 15000000);
  chr.resize(chr.size() + 20);

  const std::tuple<const char*, ProbeFunction, const Bytes*> cases[] = {
      {"PAK v1", CreatePakExtractor, &v1},
      {"PAK v2", CreatePakExtractor, &v2},
      {"CHR", CreateChrExtractor, &chr}};
  for (const auto& [label, probe, data] : cases) {
    SCOPED_TRACE(label);
    ResetLargestAllocation();
    const ProbeOutcome outcome = RunProbe(probe, *data);
    // Not one fixed answer, since the version 1 index that ends early is an Error and the other
    // two are NotThisFormat.
    EXPECT_NE(outcome.answer, Answer::Accepted);
    EXPECT_LT(LargestAllocation(), 64u * 1024);
  }
}

// Counts that the file's size can hold, over zeros: the first record fails
// its checks, so nothing is kept, whatever was declared.
TEST(AllProbes, DeclaredCountsOverZerosAllocateNothingBig) {
  const uint32_t entries = PAK_MAX_ENTRIES;
  Bytes v1{'F', 'i', 'l', 'e', 'P', 'a', 'c', 'k'};
  v1.resize(12);
  PutU32(v1, 8, entries);
  Bytes v2{0, 'P', 'A', 'C', 'K', '2'};
  v2.resize(10);
  PutU32(v2, 6, entries);
  Bytes chr = BuildChr(SmallPng(), {});
  PutU32(chr, chr.size() - 4, CHR_MAX_FRAMES);

  // Each size is the head plus a record size times the declared count: 40 bytes for version 1, 9
  // for version 2 (length byte, offset, size) and 14 for a frame. A check of the count against the
  // size therefore passes, and the probe has to look at a record.
  const std::tuple<const char*, ProbeFunction, const Bytes*, uint64_t> cases[] = {
      {"PAK v1", CreatePakExtractor, &v1, 12 + uint64_t{40} * entries},
      {"PAK v2", CreatePakExtractor, &v2, 10 + uint64_t{9} * entries},
      {"CHR", CreateChrExtractor, &chr, chr.size() + uint64_t{14} * CHR_MAX_FRAMES}};
  for (const auto& [label, probe, head, size] : cases) {
    SCOPED_TRACE(label);
    ByteStream* stream = CreateSparseStream(*head, size, 0);
    ErrorText* errorText = CreateErrorText(0);
    ResetLargestAllocation();
    EXPECT_EQ(probe("x", stream, NO_SIZE_LIMIT, errorText, nullptr), nullptr);
    // Unlike in the tiny file above, the version 1 index can be read in full here, so it is no
    // error.
    EXPECT_FALSE(HasError(errorText)) << Utf8(ErrorMessage(errorText));
    EXPECT_LT(LargestAllocation(), 64u * 1024);
    DestroyErrorText(errorText);
    StreamDestroy(stream);
  }
}

// An accepted index is held in about the space it takes in the file.
TEST(PakProbe, TableOfAnAcceptedIndexIsAsCompactAsTheIndex) {
  // 100,000 unnamed one-byte entries over the same byte.
  const uint32_t n = 100000;
  const uint32_t indexBytes = 10 + 9 * n;
  Bytes v2{0, 'P', 'A', 'C', 'K', '2'};
  // One data byte behind the index, at offset indexBytes, serves all entries; sharing it works
  // because overlaps are accepted.
  v2.resize(indexBytes + 1);
  PutU32(v2, 6, n);
  for (uint32_t i = 0; i < n; ++i) {
    // The length byte at +0 stays zero from the resize, which makes the entry unnamed. The offset
    // goes to +1 and the size to +5.
    PutU32(v2, 10 + 9 * i + 1, indexBytes);
    PutU32(v2, 10 + 9 * i + 5, 1);
  }
  ResetLargestAllocation();
  const ProbeOutcome outcome = RunProbe(CreatePakExtractor, v2);
  ASSERT_EQ(outcome.answer, Answer::Accepted);
  EXPECT_EQ(outcome.entryCount, n);
  EXPECT_EQ(outcome.names.back(), "noname99999");
  // The index is 10 + 900,000 = 900,010 bytes, so no single block may pass 1,800,020. That is
  // about 18 bytes an entry, too little to give each its own 32-byte name field.
  EXPECT_LE(LargestAllocation(), 2u * indexBytes);
}

}  // namespace
}  // namespace tova::test
