#include "job/identical_output.h"

#include <cstring>

namespace tova {

namespace {

constexpr uint32_t kPiece = 65536;
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const char kCreatedTime[] = "Created Time";

// Reads up to `count` bytes; the number read, or -1 on failure.
int64_t ReadSome(OutputBytes* source, void* buffer, uint32_t count) {
  if (source->file == platform::kInvalidFileHandle) {
    const uint64_t left = source->length - source->at;
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    if (n) std::memcpy(buffer, source->block + source->at, n);
    source->at += n;
    return n;
  }
  return platform::ReadFile(source->file, buffer, count);
}

// Reads exactly `count` bytes; the number read (less at the end), or -1.
int64_t ReadFull(OutputBytes* source, uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const int64_t n = ReadSome(source, buffer + done, count - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// Compares the next `count` bytes of both; 1 when equal.
int SameBytes(OutputBytes* a, OutputBytes* b, uint64_t count, uint8_t* bufferA, uint8_t* bufferB) {
  while (count) {
    const uint32_t n = count < kPiece ? static_cast<uint32_t>(count) : kPiece;
    if (ReadFull(a, bufferA, n) != n || ReadFull(b, bufferB, n) != n) return 0;
    if (std::memcmp(bufferA, bufferB, n) != 0) return 0;
    count -= n;
  }
  return 1;
}

// Compares the rest of both to their ends.
int SameRest(OutputBytes* a, OutputBytes* b, uint8_t* bufferA, uint8_t* bufferB) {
  for (;;) {
    const int64_t na = ReadFull(a, bufferA, kPiece);
    const int64_t nb = ReadFull(b, bufferB, kPiece);
    if (na < 0 || nb < 0 || na != nb) return 0;
    if (std::memcmp(bufferA, bufferB, static_cast<size_t>(na)) != 0) return 0;
    if (na < kPiece) return 1;
  }
}

uint32_t LoadBe32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The next chunk of a PNG that counts, its 8-byte head in `head`: a tIME
// chunk and a tEXt chunk with the keyword "Created Time" are read past.
// 1 with a chunk, 0 at the end of the data, -1 on a read failure or data
// that is no chunk. The chunk's data and CRC follow in the source.
int NextCountedChunk(OutputBytes* source, uint8_t head[8], uint8_t* scratch) {
  for (;;) {
    const int64_t n = ReadFull(source, head, 8);
    if (n == 0) return 0;
    if (n != 8) return -1;
    const uint64_t rest = uint64_t{LoadBe32(head)} + 4;
    bool skipped = std::memcmp(head + 4, "tIME", 4) == 0;
    uint64_t consumed = 0;
    if (!skipped && std::memcmp(head + 4, "tEXt", 4) == 0 && rest >= sizeof kCreatedTime + 4) {
      // The keyword and its zero byte begin the chunk's data.
      if (ReadFull(source, scratch, sizeof kCreatedTime) != sizeof kCreatedTime) return -1;
      consumed = sizeof kCreatedTime;
      if (std::memcmp(scratch, kCreatedTime, sizeof kCreatedTime) != 0) {
        // Another text: put back what was read by comparing from a copy.
        return 2;
      }
      skipped = true;
    }
    if (!skipped) return 1;
    for (uint64_t left = rest - consumed; left;) {
      const uint32_t step = left < kPiece ? static_cast<uint32_t>(left) : kPiece;
      if (ReadFull(source, scratch, step) != step) return -1;
      left -= step;
    }
  }
}

int SamePng(OutputBytes* a, OutputBytes* b, uint8_t* bufferA, uint8_t* bufferB) {
  for (;;) {
    uint8_t headA[8], headB[8];
    const int ra = NextCountedChunk(a, headA, bufferA);
    const int rb = NextCountedChunk(b, headB, bufferB);
    if (ra < 0 || rb < 0) return 0;
    if (ra == 0 || rb == 0) return ra == rb;
    if (std::memcmp(headA, headB, 8) != 0) return 0;
    uint64_t rest = uint64_t{LoadBe32(headA)} + 4;
    // A text chunk that is kept has had its first bytes read into the
    // buffer already; they are compared first.
    if (ra == 2 || rb == 2) {
      if (ra != rb) return 0;
      if (std::memcmp(bufferA, bufferB, sizeof kCreatedTime) != 0) return 0;
      rest -= sizeof kCreatedTime;
    }
    if (!SameBytes(a, b, rest, bufferA, bufferB)) return 0;
  }
}

}  // namespace

OutputBytes FileBytes(platform::FileHandle file) { return OutputBytes{file, nullptr, 0, 0}; }

OutputBytes BlockBytes(const uint8_t* block, uint64_t length) {
  return OutputBytes{platform::kInvalidFileHandle, block, block ? length : 0, 0};
}

int HoldSameOutput(OutputBytes* ours, OutputBytes* theirs) {
  if (!ours || !theirs) return 0;
  static thread_local uint8_t bufferA[kPiece];
  static thread_local uint8_t bufferB[kPiece];
  uint8_t signatureA[8], signatureB[8];
  const int64_t na = ReadFull(ours, signatureA, 8);
  const int64_t nb = ReadFull(theirs, signatureB, 8);
  if (na < 0 || nb < 0 || na != nb || std::memcmp(signatureA, signatureB, static_cast<size_t>(na)) != 0) {
    return 0;
  }
  if (na == 8 && std::memcmp(signatureA, kPngSignature, 8) == 0) return SamePng(ours, theirs, bufferA, bufferB);
  return SameRest(ours, theirs, bufferA, bufferB);
}

}  // namespace tova
