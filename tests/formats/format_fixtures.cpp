/*
 * Runs format probes over in-memory data and turns the result into plain values a test can
 * compare. RunProbe maps extractor and error text to one answer, then copies names and table out
 * of the decoder before destroying it; ReadEntry opens one entry and returns its bytes. Both
 * destroy the extractor before the stream beneath it. The second half is a stream over a stored
 * head followed by zeros, driven through a table of functions, so that probes can meet sizes too
 * large to hold in memory.
 */
#include "tests/formats/format_fixtures.h"

#include <gtest/gtest.h>

#include "runtime/memory.h"

namespace tova::test {

ProbeOutcome RunProbe(ProbeFunction probe, const Bytes& data, uint32_t sizeLimit,
                      const char* name, const JobContext* jobContext) {
  // A start other than 0 exposes a probe that treats the stream's beginning as the start of its
  // data.
  Bytes buffer{'J', 'U', 'N', 'K'};
  buffer.insert(buffer.end(), data.begin(), data.end());
  ByteStream* stream =
      CreateMemoryStream(buffer.data(), static_cast<uint32_t>(buffer.size()), STREAM_READ);
  ErrorText* errorText = CreateErrorText(0);
  ProbeOutcome outcome;
  EXPECT_TRUE(stream && errorText);
  EXPECT_TRUE(StreamSeek(stream, 4, SEEK_FROM_START));

  Extractor* extractor = probe(name, stream, sizeLimit, errorText, jobContext);
  if (extractor) {
    // An extractor with an error set counts as Error too, so Accepted means both an extractor and
    // no error.
    outcome.answer = HasError(errorText) ? Answer::Error : Answer::Accepted;
  } else {
    outcome.answer = HasError(errorText) ? Answer::Error : Answer::NotThisFormat;
  }
  outcome.message = ErrorMessage(errorText);
  // Checked before the decoder is asked for anything, so it tells what the probe alone did.
  uint64_t position = 0;
  outcome.positionKept = StreamTell(stream, &position) && position == 4;
  if (extractor) {
    Decoder* decoder = extractor->decoder;
    outcome.entryCount = DecoderEntryCount(decoder);
    for (uint32_t i = 0; i < outcome.entryCount; ++i) {
      char* entry = DecoderEntryName(decoder, i);
      outcome.names.push_back(entry ? entry : "<none>");
      MemFree(entry);
    }
    const auto* table = static_cast<const uint8_t*>(decoder->table);
    outcome.table.assign(table, table + decoder->tableBytes);
  }
  ExtractorDestroy(extractor);
  DestroyErrorText(errorText);
  StreamDestroy(stream);
  return outcome;
}

Bytes ReadEntry(ProbeFunction probe, const Bytes& data, uint32_t index) {
  Bytes buffer = data;
  ByteStream* stream =
      CreateMemoryStream(buffer.data(), static_cast<uint32_t>(buffer.size()), STREAM_READ);
  ErrorText* errorText = CreateErrorText(0);
  Bytes out;
  Extractor* extractor = probe("data.bin", stream, NO_SIZE_LIMIT, errorText, nullptr);
  EXPECT_NE(extractor, nullptr);
  if (extractor) {
    ByteStream* entry = nullptr;
    void* block = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(DecoderOpenEntry(extractor->decoder, index, &entry, &block, &length, errorText))
        << ErrorMessage(errorText);
    out.resize(length);
    EXPECT_EQ(StreamRead(entry, out.data(), length), length);
    // The entry stream is destroyed here only when a block comes with it, and it goes before that
    // block.
    if (block) StreamDestroy(entry);
    MemFree(block);
  }
  ExtractorDestroy(extractor);
  DestroyErrorText(errorText);
  StreamDestroy(stream);
  return out;
}

void PutU32(Bytes& bytes, size_t offset, uint32_t value) {
  // Low byte first: 0x01020304 is stored as 04 03 02 01. at() throws on a bad offset instead of
  // writing past the fixture.
  for (int k = 0; k < 4; ++k) bytes.at(offset + k) = static_cast<uint8_t>(value >> (8 * k));
}

namespace {

struct SparseStream {
  // Has to stay first: Self casts a pointer to this member back to the whole struct.
  ByteStream base;
  Bytes head;
  uint64_t size;
  uint64_t position;
};

SparseStream* Self(ByteStream* s) { return reinterpret_cast<SparseStream*>(s); }

int SparseOpen(ByteStream*, const char*, uint32_t, uint32_t) { return 0; }
void SparseClose(ByteStream*) {}
uint32_t SparseRead(ByteStream* s, void* buffer, uint32_t count) {
  SparseStream* self = Self(s);
  uint32_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  // Ends at `size`, giving a short count; with the position already past the end it returns 0.
  while (done < count && self->position < self->size) {
    out[done++] = self->position < self->head.size() ? self->head[self->position] : 0;
    ++self->position;
  }
  return done;
}
uint32_t SparseWrite(ByteStream*, const void*, uint32_t) { return 0; }
int SparseTell(ByteStream* s, uint64_t* position) {
  *position = Self(s)->position;
  return 1;
}
int SparseSeek(ByteStream* s, int64_t offset, uint32_t origin) {
  SparseStream* self = Self(s);
  int64_t base = origin == SEEK_FROM_START     ? 0
                 : origin == SEEK_FROM_CURRENT ? static_cast<int64_t>(self->position)
                                               : static_cast<int64_t>(self->size);
  // A target before byte 0 is refused and the position kept. One past the end is accepted: size 10
  // and offset 1 from the end give 11.
  if (base + offset < 0) return 0;
  self->position = static_cast<uint64_t>(base + offset);
  return 1;
}
int SparseSize(ByteStream* s, uint64_t* size) {
  *size = Self(s)->size;
  return 1;
}
int SparseFlush(ByteStream*) { return 1; }
const char* SparseName(ByteStream*) { return nullptr; }
void SparseDestroy(ByteStream* s) { delete Self(s); }

const ByteStreamOps kSparseOps{
    .open = SparseOpen,
    .close = SparseClose,
    .read = SparseRead,
    .write = SparseWrite,
    .tell = SparseTell,
    .seek = SparseSeek,
    .size = SparseSize,
    .flush = SparseFlush,
    .name = SparseName,
    .destroy = SparseDestroy,
};

}  // namespace

ByteStream* CreateSparseStream(const Bytes& head, uint64_t size, uint64_t position) {
  auto* stream = new SparseStream{{&kSparseOps}, head, size, position};
  return &stream->base;
}

}  // namespace tova::test
