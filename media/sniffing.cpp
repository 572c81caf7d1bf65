/*
 * Each stream test hands its walk function to TestStretch, which measures the stretch, runs the
 * walk and then seeks back to the starting position. A walk sees the stretch only as a byte count
 * n: it keeps its own offset beside the stream's position, and checks every size taken from the
 * data against what is left of n before it seeks. The memory-block test repeats the PNG walk with
 * plain indexing, so there the bounds checks guard the reads themselves.
 */
#include "media/sniffing.h"

#include "runtime/memory.h"

namespace tova {
namespace {

uint32_t BigEndian32(const uint8_t* bytes) {
  // Each byte is widened to 32 bits before the shift, so a top byte of 0x80 or more never reaches
  // the sign bit of an int. The bytes 00 00 00 0D give 13.
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

uint32_t LittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

bool IsTag(const uint8_t* bytes, const char* tag) { return MemCompare(bytes, tag, 4) == 0; }

bool ReadFully(ByteStream* stream, void* buffer, uint32_t count) {
  // A short read counts as a failure, so a stream that ends early makes a walk answer 0.
  return StreamRead(stream, buffer, count) == count;
}

// The chunk walk of IsPngStream; n is the usable length.
int WalkPngChunks(ByteStream* stream, uint64_t n) {
  uint8_t header[8];
  if (n < 8 || !ReadFully(stream, header, 8) || MemCompare(header, PNG_SIGNATURE, 8) != 0) return 0;
  uint64_t offset = 8;
  bool seenHeader = false, seenData = false, seenEnd = false;
  while (!seenEnd) {
    // Twelve bytes are the smallest chunk: length, type and CRC with no data. The offset never
    // passes n, so the subtraction cannot wrap.
    if (n - offset < 12) return 0;
    if (!ReadFully(stream, header, 8)) return 0;
    offset += 8;
    const uint32_t length = BigEndian32(header);
    // At least 4 bytes remain after the chunk header, so this cannot wrap either. With n = 100 and
    // offset = 16, a length of up to 80 passes.
    if (length > n - offset - 4) return 0;  // data and CRC must lie inside the stretch
    if (length != 0 && !StreamSeek(stream, length, SEEK_FROM_CURRENT)) return 0;
    offset += length;
    uint8_t crc[4];
    if (!ReadFully(stream, crc, 4)) return 0;
    offset += 4;
    const uint8_t* type = header + 4;
    if (IsTag(type, "IHDR")) {
      if (seenHeader || length != 13) return 0;
      seenHeader = true;
    } else if (IsTag(type, "IDAT")) {
      seenData = true;
    } else if (IsTag(type, "IEND")) {
      if (length != 0) return 0;
      seenEnd = true;
    }
  }
  // The loop is left this way only after IEND, so seenEnd needs no test here.
  return seenHeader && seenData;
}

int WalkOggPages(ByteStream* stream, uint64_t n) {
  if (n < 27) return 0;
  // At the top of every round at least 27 bytes, a page's fixed header, lie between consumed and
  // n.
  uint64_t consumed = 0;
  for (;;) {
    uint8_t page[27];
    if (!ReadFully(stream, page, 27)) return 0;
    if (!IsTag(page, "OggS") || page[4] != 0) return 0;
    const uint32_t segments = page[26];
    const uint64_t headerSize = 27 + segments;
    if (headerSize > n - consumed) return 0;
    // The segment count comes from one byte, so 255 entries always suffice.
    uint8_t table[255];
    if (segments != 0 && !ReadFully(stream, table, segments)) return 0;
    uint64_t bodySize = 0;
    for (uint32_t i = 0; i < segments; ++i) bodySize += table[i];
    if (bodySize > n - consumed - headerSize) return 0;
    if (bodySize != 0 && !StreamSeek(stream, static_cast<int64_t>(bodySize), SEEK_FROM_CURRENT))
      return 0;
    consumed += headerSize + bodySize;
    // With n = 100, a page of 27 + 1 + 50 bytes brings consumed to 78; the 22 bytes left cannot
    // hold another header, and the answer is 1.
    if (n < consumed + 27) return 1;  // a short tail after the last page is allowed
  }
}

int WalkWaveChunks(ByteStream* stream, uint64_t n) {
  if (n < 12) return 0;
  uint8_t header[12];
  if (!ReadFully(stream, header, 8) || !ReadFully(stream, header + 8, 4)) return 0;
  const uint64_t riffSize = LittleEndian32(header + 4);
  // The RIFF size counts from byte 8. Its minimum of 12 covers the "WAVE" tag and one chunk
  // header, so the first read in the loop stays inside the RIFF chunk.
  if (!IsTag(header, "RIFF") || riffSize > n - 8 || riffSize < 12 || !IsTag(header + 8, "WAVE"))
    return 0;
  const uint64_t end = riffSize + 8;
  uint64_t offset = 12;
  bool seenFormat = false, seenData = false;
  do {
    uint8_t chunk[8];
    if (!ReadFully(stream, chunk, 8)) return 0;
    const uint64_t size = LittleEndian32(chunk + 4);
    // The size is checked without its pad byte, so an odd last chunk may end exactly at the RIFF
    // chunk's end.
    if (size > end - offset - 8) return 0;
    if (IsTag(chunk, "fmt ")) seenFormat = true;
    if (IsTag(chunk, "data")) seenData = true;
    const uint64_t skip = size + (size & 1);  // odd chunks are followed by a pad byte
    // The pad byte can carry offset one past end. A last chunk of size 5 at offset 12 with end =
    // 25 gives 26, and the test below, written as an addition, then leaves the loop without
    // wrapping.
    offset += skip + 8;
    // The last chunk is not skipped: a writer that left out its pad byte at
    // the very end of the data must not make the answer depend on whether the
    // stream can seek past its end.
    if (end < offset + 8) break;
    if (!StreamSeek(stream, static_cast<int64_t>(skip), SEEK_FROM_CURRENT)) return 0;
  } while (true);
  return seenFormat && seenData;
}

// Runs one walk over the stretch and puts the stream back where it was.
int TestStretch(ByteStream* stream, uint32_t limit, int (*walk)(ByteStream*, uint64_t)) {
  if (!stream) return 0;
  StreamStretch stretch;
  if (!MeasureStretch(stream, limit, &stretch)) return 0;
  // A position behind the end is answered without calling the walk.
  const int answer = stretch.behindEnd ? 0 : walk(stream, stretch.length);
  StreamSeek(stream, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
  return answer;
}

}  // namespace

int MeasureStretch(ByteStream* stream, uint32_t limit, StreamStretch* stretch) {
  if (!stream || !stretch) return 0;
  uint64_t size = 0, position = 0;
  if (!StreamSize(stream, &size) || !StreamTell(stream, &position)) return 0;
  stretch->position = position;
  stretch->behindEnd = position > size;
  stretch->length = 0;
  if (stretch->behindEnd) return 1;
  const uint64_t remaining = size - position;
  const uint32_t available = remaining > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(remaining);
  // With 500 bytes available, a limit of 200 gives 200 and a limit of 800 gives 500.
  stretch->length = (limit != STREAM_NO_LIMIT && limit <= available) ? limit : available;
  return 1;
}

int IsPngStream(ByteStream* stream, uint32_t limit) { return TestStretch(stream, limit, WalkPngChunks); }

int IsOggStream(ByteStream* stream, uint32_t limit) { return TestStretch(stream, limit, WalkOggPages); }

int IsWaveStream(ByteStream* stream, uint32_t limit) {
  return TestStretch(stream, limit, WalkWaveChunks);
}

int IsPngBlock(const void* data, uint32_t length) {
  if (!data || length < 8) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (MemCompare(bytes, PNG_SIGNATURE, 8) != 0) return 0;
  // Signature plus one empty chunk: this keeps the first header read and the first subtraction in
  // the loop within the block.
  if (length < 20) return 0;
  uint64_t offset = 8;
  bool seenHeader = false, seenData = false, seenEnd = false;
  while (!seenEnd) {
    // Held in 64 bits so that adding 12 to a length near the 32-bit maximum cannot wrap.
    const uint64_t chunkLength = BigEndian32(bytes + offset);
    const uint8_t* type = bytes + offset + 4;
    if (chunkLength > length - offset - 12) return 0;
    if (IsTag(type, "IHDR")) {
      if (seenHeader) return 0;
      seenHeader = true;
    } else if (IsTag(type, "IDAT")) {
      seenData = true;
    } else if (IsTag(type, "IEND")) {
      seenEnd = true;
    }
    offset += chunkLength + 12;
    // Fewer than 12 bytes left cannot hold a chunk. Without an IEND so far, the answer is then 0.
    if (offset + 12 > length) break;
  }
  return seenHeader && seenData && seenEnd;
}

}  // namespace tova
