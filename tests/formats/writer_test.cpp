// The format writers: what they write reads back as the same entries, and
// what a format cannot hold is refused, never cut.
#include <gtest/gtest.h>

#include "formats/chr.h"
#include "formats/chr_writer.h"
#include "formats/pak.h"
#include "formats/pak_writer.h"
#include "formats/pga.h"
#include "formats/pga_key.h"
#include "formats/pga_writer.h"
#include "runtime/memory.h"
#include "tests/formats/format_fixtures.h"

namespace tova::test {
namespace {

using samples::MakePng;

struct Written {
  std::string name;
  Bytes data;
};

// The archive of `members`: header and index, then the data in order.
Bytes WritePak(int version, const std::vector<Written>& members, uint8_t firstByte = 0) {
  std::vector<PakRecord> records;
  // The offsets are 0 here because LayOutPakRecords sets them from the sizes; it must run before
  // EncodePakIndex, which writes them out.
  for (const Written& m : members) records.push_back({m.name, 0, uint32_t(m.data.size())});
  ErrorText* error = CreateErrorText(0);
  Bytes out;
  EXPECT_TRUE(LayOutPakRecords(version, records.data(), uint32_t(records.size()), error));
  EXPECT_TRUE(EncodePakIndex(version, records.data(), uint32_t(records.size()), firstByte, &out,
                             error));
  DestroyErrorText(error);
  // The index must fill exactly the bytes reserved for it, since the data is appended right behind
  // it and the offsets were laid out on that size.
  EXPECT_EQ(out.size(), PakIndexBytes(version, records.data(), uint32_t(records.size())));
  for (const Written& m : members) out.insert(out.end(), m.data.begin(), m.data.end());
  return out;
}

std::string Native(const std::string& gameName) {
  char* name = FinishEntryName("", gameName.c_str());
  std::string result = name ? name : "<none>";
  MemFree(name);
  return result;
}

class PakWriterTest : public ::testing::TestWithParam<int> {};

TEST_P(PakWriterTest, ReadsBackTheSameEntries) {
  const int version = GetParam();
  // The longest name each version takes: 32 bytes in version 1 and 255 in version 2. One byte more
  // is refused, as WhatTheFormatCannotHoldIsRefused checks.
  const std::string longest(version == 1 ? 32 : 255, 'n');
  // No member is empty, because the reader drops size-0 records and the entry count would then
  // differ. In code page 932 both ソ (83 5C) and 表 (95 5C) end in the byte of a backslash, so a
  // bytewise search for separators would split that name wrongly.
  const std::vector<Written> members = {
      {"a.txt", {'h', 'i'}},
      {"dir/b.bin", Bytes(300, 0xAB)},
      {samples::Sjis(u8"ソ/表.dat"), {0, 1, 2}},
      {longest, {9}},
  };
  const Bytes archive = WritePak(version, members);
  const ProbeOutcome outcome = RunProbe(CreatePakExtractor, archive);
  ASSERT_EQ(outcome.answer, Answer::Accepted) << outcome.message;
  ASSERT_EQ(outcome.entryCount, members.size());
  const PakEntry* entries = reinterpret_cast<const PakEntry*>(outcome.table.data());
  // Works back from the end of the archive to where the data begins. The members hold 2, 300, 3
  // and 1 bytes, 306 in all, so the first offset is the archive size less 306 and the second the
  // size less 304.
  uint32_t expectedOffset = uint32_t(archive.size());
  for (const Written& m : members) expectedOffset -= uint32_t(m.data.size());
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcome.names[i], Native(members[i].name));
    EXPECT_EQ(entries[i].offset, expectedOffset);
    EXPECT_EQ(entries[i].size, members[i].data.size());
    EXPECT_EQ(ReadEntry(CreatePakExtractor, archive, uint32_t(i)), members[i].data);
    expectedOffset += uint32_t(members[i].data.size());
  }
}

TEST_P(PakWriterTest, StoredIndexGivesEveryRecordAndItsFields) {
  const int version = GetParam();
  // A size-0 record stays in the stored index though the reader drops it.
  Bytes archive = WritePak(version, {{"x", {1, 2}}, {"empty", {}}, {"y", {3}}}, 0x7E);
  // The byte handed to WritePak is looked for at the start of the archive in version 2 alone.
  if (version == 2) {
    EXPECT_EQ(archive[0], 0x7E);
  }
  ByteStream* stream = CreateMemoryStream(archive.data(), uint32_t(archive.size()), STREAM_READ);
  ErrorText* error = CreateErrorText(0);
  StoredPakIndex index;
  ASSERT_TRUE(ReadStoredPakIndex(stream, &index, error));
  EXPECT_EQ(index.version, version);
  ASSERT_EQ(index.records.size(), 3u);
  EXPECT_EQ(index.records[1].name, "empty");
  EXPECT_EQ(index.records[1].size, 0u);
  // Records stand back to back: one's position plus its length is the position of the next, and
  // after the last it is the end of the index.
  EXPECT_EQ(index.records[2].recordPosition,
            index.records[1].recordPosition + index.records[1].recordBytes);
  EXPECT_EQ(index.indexEnd, index.records[2].recordPosition + index.records[2].recordBytes);
  // The field positions are where the values stand.
  for (const StoredPakRecord& r : index.records) {
    EXPECT_EQ(LoadLe32(archive.data() + r.offsetField), r.offset);
    EXPECT_EQ(LoadLe32(archive.data() + r.sizeField), r.size);
  }
  // "y" is the last member and one byte long, so it starts at the archive's last byte; the empty
  // record before it takes up no data.
  EXPECT_EQ(index.records[2].offset, archive.size() - 1);
  StreamDestroy(stream);
  DestroyErrorText(error);
}

// Runs both parameterised tests once for version 1 and once for version 2.
INSTANTIATE_TEST_SUITE_P(Versions, PakWriterTest, ::testing::Values(1, 2));

TEST(PakWriterRefusals, WhatTheFormatCannotHoldIsRefused) {
  struct Row {
    const char* fault;
    int version;
    std::vector<PakRecord> records;
  };
  // The two name rows are one byte over the limit of their version.
  const std::vector<Row> rows = {
      {"v1 name of 33 bytes", 1, {{std::string(33, 'a'), 100, 1}}},
      {"v2 name of 256 bytes", 2, {{std::string(256, 'a'), 300, 1}}},
      {"no records", 1, {}},
      {"unknown version", 3, {{"a", 100, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    ErrorText* error = CreateErrorText(0);
    Bytes out;
    EXPECT_FALSE(EncodePakIndex(row.version, row.records.data(), uint32_t(row.records.size()), 0,
                                &out, error));
    EXPECT_TRUE(HasError(error));
    DestroyErrorText(error);
  }
  // Data that would end beyond 4 GiB has no offset to be given.
  std::vector<PakRecord> big = {{"a", 0, 0xFFFFFF00u}, {"b", 0, 0x200}};
  ErrorText* error = CreateErrorText(0);
  // The sizes alone add up to 0x100000100, which no longer fits in 32 bits. Layout works from the
  // sizes in the records, so the test needs no data that large.
  EXPECT_FALSE(LayOutPakRecords(1, big.data(), 2, error));
  EXPECT_TRUE(HasError(error));
  DestroyErrorText(error);
}

TEST(PgaWriter, ReadsBackTheImageWithItsKey) {
  const Bytes png = MakePng(5, 4, true);
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ErrorText* error = CreateErrorText(0);
  Bytes pga;
  ASSERT_TRUE(EncodePga(png.data(), uint32_t(png.size()), key, &pga, error));
  EXPECT_EQ(pga.size(), png.size() - 5);
  JobContext* context = CreateJobContext();
  // The extractor gets the key through the job context, so the override must be in place before
  // the probe runs.
  SetPgaKeyOverride(context, key);
  const ProbeOutcome outcome = RunProbe(CreatePgaExtractor, pga, NO_SIZE_LIMIT, "a.pga", context);
  ASSERT_EQ(outcome.answer, Answer::Accepted);
  // For this format the probe's table is the restored image itself, which must equal the source
  // PNG byte for byte.
  EXPECT_EQ(outcome.table, png);
  uint8_t found[8];
  // Works the key out from the encoded file and its plain PNG together, without the context that
  // carries the override.
  ASSERT_TRUE(PgaKeyOf(pga.data(), uint32_t(pga.size()), png.data(), uint32_t(png.size()), found));
  EXPECT_EQ(MemCompare(found, key, 8), 0);
  // Not a PNG: refused.
  Bytes out;
  const Bytes notPng = {'P', 'G', 'A', 0, 0, 0, 0, 0, 0};
  // Nine bytes could hold the eight-byte PNG signature, so this input is wrong in content and not
  // merely too short for one.
  EXPECT_FALSE(EncodePga(notPng.data(), uint32_t(notPng.size()), key, &out, error));
  EXPECT_TRUE(HasError(error));
  DestroyJobContext(context);
  DestroyErrorText(error);
}

TEST(ChrWriter, ReadsBackFramesNamesAndPositions) {
  const Bytes base = MakePng(8, 6, true, 1);
  const Bytes face = MakePng(3, 2, false, 2);
  const Bytes body = MakePng(4, 5, true, 3);
  const Bytes stored = samples::StripPng(body, true);  // as a sheet may hold it, no IEND
  const uint8_t tail[3] = {7, 7, 7};
  // The first image is the base and the others are frames. The last flag is true for the image
  // whose IEND is already gone and false for the complete PNGs.
  const std::vector<ChrImage> images = {
      {"", 0, 0, 0, 0, base.data(), uint32_t(base.size()), false},
      {"face", 1, 2, 3, 2, face.data(), uint32_t(face.size()), false},
      {"", 65535, 0, 4, 5, stored.data(), uint32_t(stored.size()), true},
  };
  ErrorText* error = CreateErrorText(0);
  Bytes chr;
  ASSERT_TRUE(EncodeChr(images.data(), 3, tail, 3, &chr, error));
  // The tail bytes come out unchanged as the last bytes of the sheet.
  EXPECT_EQ(Bytes(chr.end() - 3, chr.end()), Bytes(tail, tail + 3));
  const ProbeOutcome outcome = RunProbe(CreateChrExtractor, chr, NO_SIZE_LIMIT, "rune.chr");
  ASSERT_EQ(outcome.answer, Answer::Accepted) << outcome.message;
  ASSERT_EQ(outcome.entryCount, 4u);  // base, two frames, the list
  // The sheet's name goes in front with its dot turned into an underscore. A named frame adds its
  // name to that, and the unnamed frame at index 2 adds 002.
  EXPECT_EQ(outcome.names[1], "rune_chrface");
  EXPECT_EQ(outcome.names[2], "rune_chr002");
  const ChrFrame* frames = reinterpret_cast<const ChrFrame*>(outcome.table.data());
  EXPECT_EQ(frames[1].x, 1);
  EXPECT_EQ(frames[1].height, 2);
  // The largest 16-bit value: a coordinate read as signed 16-bit would come back as -1.
  EXPECT_EQ(frames[2].x, 65535);
  // The table gives the length as stored, without IEND, so reading this entry returns more bytes
  // than its length says.
  EXPECT_EQ(frames[2].length, stored.size());
  EXPECT_EQ(ReadEntry(CreateChrExtractor, chr, 0), base);
  EXPECT_EQ(ReadEntry(CreateChrExtractor, chr, 1), face);
  EXPECT_EQ(ReadEntry(CreateChrExtractor, chr, 2), body);  // IEND completed on reading

  // The base is the one that was accepted above, which leaves the 256-byte frame name as the
  // reason for the refusal.
  const std::vector<ChrImage> longName = {
      images[0], {std::string(256, 'f'), 0, 0, 3, 2, face.data(), uint32_t(face.size()), false}};
  Bytes out;
  EXPECT_FALSE(EncodeChr(longName.data(), 2, nullptr, 0, &out, error));
  EXPECT_TRUE(HasError(error));
  DestroyErrorText(error);
}

}  // namespace
}  // namespace tova::test
