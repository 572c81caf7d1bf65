/*
 * Tests bitmaps for alpha and writes them out as normalised BMP files. Each stream function loads
 * a complete image and hands it to its image counterpart, which brings it to the plain form and
 * passes header and pixel pointers on to the innermost function. When writing, run-length data is
 * expanded and 32-bit data without alpha is reduced before the headers are rebuilt and the rows go
 * out. A BitmapImage whose data stays null after a successful step means the input can be used as
 * it is. Each function frees the images it obtained, and only after the last use of pointers into
 * them.
 */
#include "media/bitmap_writer.h"

#include "media/bitmap_reader.h"
#include "runtime/memory.h"

namespace tova {
namespace {

bool WriteAll(ByteStream* output, const void* data, uint32_t count) {
  return StreamWrite(output, data, count) == count;
}

// Reduces a converted 32-bit image (bfOffBits 54) to 24-bit BI_RGB rows in
// place: each 24-bit row starts no later than its 32-bit source row, and the
// bytes move front to back.
void ReduceTo24(uint8_t* image) {
  uint8_t* info = image + BITMAP_FILE_HEADER_SIZE;
  const uint32_t width = LoadLe32(info + BI_WIDTH);
  // Read as unsigned, so the image must be bottom-up: a negative height would become a huge row
  // count.
  const uint32_t h = LoadLe32(info + BI_HEIGHT);
  // Only the format fields change here; biSizeImage and the file header keep their old values,
  // because WritePlainBitmap computes its own.
  StoreLe32(info + BI_COMPRESSION, BI_RGB);
  StoreLe16(info + BI_BIT_COUNT, 24);
  uint8_t* pixels = image + BITMAP_HEADERS_SIZE;
  const uint64_t sourceStride = uint64_t{width} * 4;
  const uint64_t stride = BitmapStride(24, width);
  // Rows are padded to a multiple of 4 bytes. Width 5 gives a source stride of 20, a stride of 16
  // and 1 padding byte, so row 1 is read from offset 20 and written at 16.
  const uint64_t padding = stride - uint64_t{width} * 3;
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* s = pixels + r * sourceStride;
    uint8_t* d = pixels + r * stride;
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
    for (uint64_t i = 0; i < padding; ++i) d[i] = 0;
  }
}

// Writes headers and rows of a plain bitmap (no run-length data).
int WritePlainBitmap(ByteStream* output, const uint8_t* info, const uint8_t* pixels) {
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.size != BITMAP_INFO_HEADER_SIZE) return 0;
  const uint32_t maskBytes =
      ((bi.bitCount == 16 || bi.bitCount == 32) && bi.compression == BI_BITFIELDS) ? 12 : 0;
  uint32_t colours = 0, tableBytes = 0;
  if (bi.bitCount <= 8) {
    const uint32_t full = uint32_t{1} << bi.bitCount;
    // For 8 bits, a biClrUsed of 16 keeps 16 entries (64 bytes), while 0, 256 or more is stored as
    // 0 and means the full table of 1024 bytes.
    colours = bi.clrUsed < full ? bi.clrUsed : 0;
    tableBytes = (colours != 0 ? colours : full) * 4;
  }
  const uint32_t blockSize = BITMAP_INFO_HEADER_SIZE + tableBytes + maskBytes;
  const uint32_t offBits = BITMAP_FILE_HEADER_SIZE + blockSize;
  const uint64_t stride = BitmapStride(bi.bitCount, bi.width);
  const uint64_t dataSize = stride * bi.rows;
  // Keeps offBits + dataSize within 32 bits, which the casts for biSizeImage, bfSize and the write
  // count rely on.
  if (dataSize > 0xFFFFFFFFu - offBits) return 0;

  uint8_t* block = static_cast<uint8_t*>(MemAlloc(blockSize));
  if (!block) return 0;
  // Masks or colour table must directly follow the header at info, as they are copied along with
  // it. The fields are then patched in the copy, leaving the caller's header unchanged.
  MemCopy(block, info, blockSize);
  StoreLe32(block + BI_HEIGHT, bi.rows);
  StoreLe16(block + BI_PLANES, 1);
  StoreLe32(block + BI_SIZE_IMAGE, static_cast<uint32_t>(dataSize));
  StoreLe32(block + BI_X_PELS, 0);
  StoreLe32(block + BI_Y_PELS, 0);
  StoreLe32(block + BI_CLR_USED, colours);

  uint8_t fileHeader[BITMAP_FILE_HEADER_SIZE] = {};
  StoreLe16(fileHeader + BF_TYPE, BITMAP_TYPE);
  StoreLe32(fileHeader + BF_SIZE, static_cast<uint32_t>(offBits + dataSize));
  StoreLe32(fileHeader + BF_OFF_BITS, offBits);

  int ok = WriteAll(output, fileHeader, BITMAP_FILE_HEADER_SIZE) &&
           WriteAll(output, block, blockSize);
  MemFree(block);
  if (!ok) return 0;
  // Rows stored bottom-up are already in file order, so one write is enough.
  if (bi.height >= 0) return WriteAll(output, pixels, static_cast<uint32_t>(dataSize));
  // A top-down source: the last row in memory is the bottom row of the file.
  for (uint32_t r = bi.rows; r-- > 0;) {
    // With 3 rows and a stride of 16, the writes start at offsets 32, 16 and 0.
    if (!WriteAll(output, pixels + r * stride, static_cast<uint32_t>(stride))) return 0;
  }
  return 1;
}

}  // namespace

int BitmapHasAlpha(const uint8_t* info, const uint8_t* pixels) {
  if (!info || !pixels || BitmapHeaderSize(info) == 0) return 0;
  // Only the plain 32-bit layout keeps an alpha channel in its fourth byte.
  if (!IsPlain32BitLayout(info)) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.width == 0 || bi.rows == 0) return 0;  // no pixels to look at
  const uint8_t a0 = pixels[3];
  // A first value such as 0x80 settles the answer at once. Past this point a0 is 0 or 0xFF, so one
  // differing byte is enough to prove alpha.
  if (a0 != 0 && a0 != 0xFF) return 1;
  // 32-bit rows have no padding: the pixels form one run.
  const uint8_t* alpha = pixels + 3;
  const uint8_t* end = alpha + uint64_t{bi.width} * 4 * bi.rows;
  for (; alpha < end; alpha += 4) {
    if (*alpha != a0) return 1;
  }
  return 0;
}

int BitmapImageHasAlpha(const uint8_t* image, uint32_t length) {
  BitmapImage plain{};
  if (!MakePlainBitmapImage(image, length, &plain)) return 0;
  if (plain.data) {
    image = plain.data;
    length = plain.length;
  }
  const int answer =
      BitmapHasAlpha(image + BITMAP_FILE_HEADER_SIZE, image + BitmapPixelOffset(image, length));
  FreeBitmapImage(&plain);
  return answer;
}

int StreamBitmapHasAlpha(ByteStream* stream, uint32_t limit) {
  // This check runs before the position is recorded, so it must leave the stream where it was.
  if (!IsBitmapStream(stream, limit)) return 0;
  uint64_t size = 0, position = 0;
  if (!StreamSize(stream, &size) || !StreamTell(stream, &position)) return 0;
  BitmapImage image{};
  if (!LoadBitmapImage(stream, limit, &image)) return 0;
  const int answer = BitmapImageHasAlpha(image.data, image.length);
  FreeBitmapImage(&image);
  StreamSeek(stream, static_cast<int64_t>(position), SEEK_FROM_START);
  return answer;
}

int WriteBitmap(ByteStream* output, const uint8_t* info, const uint8_t* pixels) {
  if (!output || !info || !pixels) return 0;
  if (BitmapPixelDataSize(info) == 0) return 0;  // rejected header or no pixel data
  BitmapImage made{};
  if (!ExpandRleBitmap(info, pixels, &made)) return 0;
  if (made.data) {
    info = made.data + BITMAP_FILE_HEADER_SIZE;
    // The colour table's size varies with the bit count, so the pixel offset is taken from the
    // file header.
    pixels = made.data + LoadLe32(made.data + BF_OFF_BITS);
  } else if (LoadLe16(info + BI_BIT_COUNT) == 32 && !BitmapHasAlpha(info, pixels)) {
    // The reduction works in place and therefore needs a converted copy rather than the caller's
    // pixels. 32-bit layouts other than the plain one also come here, since BitmapHasAlpha answers
    // 0 for them.
    if (!ConvertBitmapTo32(info, pixels, &made)) return 0;
    ReduceTo24(made.data);
    info = made.data + BITMAP_FILE_HEADER_SIZE;
    pixels = made.data + BITMAP_HEADERS_SIZE;
  }
  const int result = WritePlainBitmap(output, info, pixels);
  FreeBitmapImage(&made);
  return result;
}

int WriteBitmapImage(ByteStream* output, const uint8_t* image, uint32_t length) {
  if (!output) return 0;
  BitmapImage plain{};
  if (!MakePlainBitmapImage(image, length, &plain)) return 0;
  if (plain.data) {
    image = plain.data;
    length = plain.length;
  }
  const int result =
      WriteBitmap(output, image + BITMAP_FILE_HEADER_SIZE, image + BitmapPixelOffset(image, length));
  FreeBitmapImage(&plain);
  return result;
}

int WriteBitmapFromStream(ByteStream* output, ByteStream* input, uint32_t limit) {
  if (!output || !input) return 0;
  uint64_t size = 0, position = 0;
  if (!StreamSize(input, &size) || !StreamTell(input, &position)) return 0;
  if (!IsBitmapStream(input, limit)) return 0;
  BitmapImage image{};
  // The whole bitmap is loaded before anything is written, so a failed load leaves the output
  // untouched.
  if (!LoadBitmapImage(input, limit, &image)) return 0;
  const int result = WriteBitmapImage(output, image.data, image.length);
  if (result) StreamSeek(input, static_cast<int64_t>(position), SEEK_FROM_START);
  FreeBitmapImage(&image);
  return result;
}

}  // namespace tova
