#include "media/bitmap_reader.h"

#include "media/sniffing.h"
#include "runtime/memory.h"

namespace tova {
namespace {

bool IsRunLength(const BitmapInfo& bi) {
  return (bi.bitCount == 8 && bi.compression == BI_RLE8) ||
         (bi.bitCount == 4 && bi.compression == BI_RLE4);
}

// Table entries of an indexed bitmap: biClrUsed, or 0 (the full table) when
// it is not below 2 to the power of the bit count.
uint32_t ColourCount(const BitmapInfo& bi) {
  const uint32_t full = uint32_t{1} << bi.bitCount;
  return bi.clrUsed < full ? bi.clrUsed : 0;
}

void PutNibble(uint8_t* row, uint64_t x, uint8_t value) {
  row[x >> 1] |= (x & 1) ? value : static_cast<uint8_t>(value << 4);
}

// Shared by both run-length forms; bits is 8 or 4.
int DecodeRunLength(uint32_t bits, uint8_t* rows, size_t rowsLength, const uint8_t* data,
                    uint32_t dataLength, uint32_t width, uint32_t height) {
  if (!rows || !data || width == 0 || height == 0) return 0;
  const uint64_t stride = BitmapStride(bits, width);
  const uint64_t total = stride * height;
  if (rowsLength < total) return 0;
  MemFill(rows, 0, static_cast<size_t>(total));
  // Runs may fill the row's padding, never more.
  const uint64_t padded = stride * 8 / bits;
  uint64_t x = 0, y = 0, p = 0;
  for (;;) {
    if (p + 2 > dataLength) return 0;  // ended without the end-of-bitmap code
    const uint32_t first = data[p];
    const uint8_t second = data[p + 1];
    p += 2;
    if (first != 0) {
      if (y >= height || x + first > padded) return 0;
      uint8_t* row = rows + y * stride;
      if (bits == 8) {
        MemFill(row + x, second, first);
      } else {
        const uint8_t high = second >> 4, low = second & 0x0F;
        for (uint32_t i = 0; i < first; ++i) PutNibble(row, x + i, (i & 1) ? low : high);
      }
      x += first;
    } else if (second == 0) {  // end of line
      ++y;
      x = 0;
    } else if (second == 1) {  // end of bitmap
      return 1;
    } else if (second == 2) {  // delta; the next run checks the new place
      if (p + 2 > dataLength) return 0;
      x += data[p];
      y += data[p + 1];
      p += 2;
    } else {  // absolute run, padded to an even byte count
      const uint32_t n = second;
      if (y >= height) return 0;
      const uint64_t span = bits == 8 ? (n + 1) & ~1u : ((n + 3) / 4) * 2;
      if (p + span > dataLength || x + n > padded) return 0;
      uint8_t* row = rows + y * stride;
      if (bits == 8) {
        MemCopy(row + x, data + p, n);
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t byte = data[p + i / 2];
          PutNibble(row, x + i, (i & 1) ? (byte & 0x0F) : (byte >> 4));
        }
      }
      p += span;
      x += n;
    }
  }
}

// Scaling of one 16-bit channel to 8 bits.
struct Channel {
  uint32_t mask;
  uint32_t shift;
  uint32_t scale;  // 0 for an empty mask: the channel is 0
};

Channel MakeChannel(uint32_t mask) {
  Channel channel{mask, 0, 0};
  if (mask == 0) return channel;
  while (((mask >> channel.shift) & 1) == 0) ++channel.shift;
  channel.scale = 0xFF0000u / (mask >> channel.shift);
  return channel;
}

inline uint32_t ScaleChannel(const Channel& c, uint32_t pixel) {
  return ((((pixel & c.mask) >> c.shift) * c.scale) >> 16) & 0xFF;
}

}  // namespace

BitmapInfo ReadBitmapInfo(const uint8_t* info) {
  BitmapInfo bi{};
  bi.size = LoadLe32(info + BI_SIZE);
  bi.width = LoadLe32(info + BI_WIDTH);
  bi.height = static_cast<int32_t>(LoadLe32(info + BI_HEIGHT));
  bi.rows = bi.height < 0 ? 0u - static_cast<uint32_t>(bi.height) : static_cast<uint32_t>(bi.height);
  bi.planes = LoadLe16(info + BI_PLANES);
  bi.bitCount = LoadLe16(info + BI_BIT_COUNT);
  bi.compression = LoadLe32(info + BI_COMPRESSION);
  bi.sizeImage = LoadLe32(info + BI_SIZE_IMAGE);
  bi.clrUsed = LoadLe32(info + BI_CLR_USED);
  return bi;
}

void FreeBitmapImage(BitmapImage* image) {
  if (!image) return;
  MemFree(image->data);
  image->data = nullptr;
  image->length = 0;
}

uint32_t BitmapHeaderSize(const uint8_t* info) {
  if (!info) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.size != BITMAP_INFO_HEADER_SIZE) return 0;
  uint32_t table = 0, masks = 0;
  switch (bi.bitCount) {
    case 1:
      if (bi.compression != BI_RGB) return 0;
      table = bi.clrUsed == 1 ? 4 : 8;
      break;
    case 4:
      if (bi.compression != BI_RGB && !(bi.compression == BI_RLE4 && bi.height > 0)) return 0;
      table = (bi.clrUsed >= 1 && bi.clrUsed <= 15) ? bi.clrUsed * 4 : 64;
      break;
    case 8:
      if (bi.compression != BI_RGB && !(bi.compression == BI_RLE8 && bi.height > 0)) return 0;
      table = (bi.clrUsed >= 1 && bi.clrUsed <= 255) ? bi.clrUsed * 4 : 1024;
      break;
    case 16:
    case 32:
      if (bi.compression == BI_BITFIELDS) masks = 12;
      else if (bi.compression != BI_RGB) return 0;
      break;
    case 24:
      if (bi.compression != BI_RGB) return 0;
      break;
    default:
      return 0;
  }
  if (bi.planes != 1) return 0;
  return BITMAP_INFO_HEADER_SIZE + table + masks;
}

namespace {

uint32_t DeclaredPixelDataSize(const uint8_t* info) {
  if (BitmapHeaderSize(info) == 0) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.width == 0 || bi.rows == 0) return 0;
  const uint64_t rowBytes = BitmapStride(bi.bitCount, bi.width) * bi.rows;
  if (IsRunLength(bi)) {
    if (bi.sizeImage == 0) return 0;
    if (rowBytes > RLE_EXPANDED_LIMIT ||
        rowBytes > RLE_EXPANSION_FACTOR * bi.sizeImage + RLE_EXPANSION_SLACK)
      return 0;
    return bi.sizeImage;
  }
  if (rowBytes > 0xFFFFFFFFu) return 0;
  if (bi.bitCount >= 16 && uint64_t{bi.width} * 4 * bi.rows > BITMAP_CONVERTED_LIMIT) return 0;
  return static_cast<uint32_t>(rowBytes);
}

}  // namespace

// The memory rule for one image: its 32-bit form may take at most
// BITMAP_MEMORY_FACTOR times the bitmap's own size plus BITMAP_MEMORY_SLACK.
// A header that declares more than its bytes can hold (a run-length bomb, a
// palette image of a huge area) is not a usable bitmap.
uint32_t BitmapPixelDataSize(const uint8_t* info) {
  const uint32_t pixelSize = DeclaredPixelDataSize(info);
  if (pixelSize == 0) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  const uint64_t own = BITMAP_FILE_HEADER_SIZE + uint64_t{BitmapHeaderSize(info)} + pixelSize;
  const uint64_t allowed = BITMAP_MEMORY_FACTOR * own + BITMAP_MEMORY_SLACK;
  // width x rows x 4 could pass 64 bits: compared by division.
  if (uint64_t{bi.width} * bi.rows > (allowed - BITMAP_HEADERS_SIZE) / 4) return 0;
  return pixelSize;
}

int IsBitmapImage(const uint8_t* image, uint32_t length) {
  if (!image || length < BITMAP_HEADERS_SIZE) return 0;
  if (LoadLe16(image + BF_TYPE) != BITMAP_TYPE) return 0;
  const uint8_t* info = image + BITMAP_FILE_HEADER_SIZE;
  const uint64_t headerSize = BitmapHeaderSize(info);
  const uint64_t pixelSize = BitmapPixelDataSize(info);
  if (headerSize == 0 || pixelSize == 0) return 0;
  return BITMAP_FILE_HEADER_SIZE + headerSize + pixelSize <= length;
}

uint32_t BitmapPixelOffset(const uint8_t* image, uint32_t length) {
  if (!image || length < BITMAP_HEADERS_SIZE) return 0;
  const uint8_t* info = image + BITMAP_FILE_HEADER_SIZE;
  const uint32_t blockEnd = BITMAP_FILE_HEADER_SIZE + BitmapHeaderSize(info);
  const uint64_t offBits = LoadLe32(image + BF_OFF_BITS);
  if (offBits >= blockEnd && offBits + BitmapPixelDataSize(info) <= length)
    return static_cast<uint32_t>(offBits);
  return blockEnd;
}

int IsBitmapStream(ByteStream* stream, uint32_t limit) {
  if (!stream) return 0;
  StreamStretch stretch;
  if (!MeasureStretch(stream, limit, &stretch)) return 0;
  int answer = 0;
  uint8_t headers[BITMAP_HEADERS_SIZE];
  if (!stretch.behindEnd && stretch.length >= BITMAP_HEADERS_SIZE &&
      StreamRead(stream, headers, BITMAP_FILE_HEADER_SIZE) == BITMAP_FILE_HEADER_SIZE &&
      StreamRead(stream, headers + BITMAP_FILE_HEADER_SIZE, BITMAP_INFO_HEADER_SIZE) ==
          BITMAP_INFO_HEADER_SIZE) {
    const uint8_t* info = headers + BITMAP_FILE_HEADER_SIZE;
    const uint64_t headerSize = BitmapHeaderSize(info);
    const uint64_t pixelSize = BitmapPixelDataSize(info);
    answer = LoadLe16(headers + BF_TYPE) == BITMAP_TYPE && headerSize != 0 && pixelSize != 0 &&
             BITMAP_FILE_HEADER_SIZE + headerSize + pixelSize <= stretch.length;
  }
  StreamSeek(stream, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
  return answer;
}

int LoadBitmapImage(ByteStream* stream, uint32_t limit, BitmapImage* image) {
  if (!image) return 0;
  image->data = nullptr;
  image->length = 0;
  StreamStretch stretch;
  if (!stream || !MeasureStretch(stream, limit, &stretch) || stretch.behindEnd) return 0;
  uint8_t headers[BITMAP_HEADERS_SIZE];
  if (StreamRead(stream, headers, BITMAP_FILE_HEADER_SIZE) != BITMAP_FILE_HEADER_SIZE ||
      StreamRead(stream, headers + BITMAP_FILE_HEADER_SIZE, BITMAP_INFO_HEADER_SIZE) !=
          BITMAP_INFO_HEADER_SIZE)
    return 0;
  const uint8_t* info = headers + BITMAP_FILE_HEADER_SIZE;
  const uint64_t blockEnd = BITMAP_FILE_HEADER_SIZE + uint64_t{BitmapHeaderSize(info)};
  const uint64_t pixelSize = BitmapPixelDataSize(info);
  if (LoadLe16(headers + BF_TYPE) != BITMAP_TYPE || blockEnd == BITMAP_FILE_HEADER_SIZE ||
      pixelSize == 0 || blockEnd + pixelSize > stretch.length)
    return 0;
  // Pixels behind a gap are loaded with the gap when they lie inside the data.
  uint64_t length = blockEnd + pixelSize;
  const uint64_t offBits = LoadLe32(headers + BF_OFF_BITS);
  if (offBits > blockEnd && offBits + pixelSize <= stretch.length) length = offBits + pixelSize;

  uint8_t* data = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(length)));
  if (!data) return 0;
  MemCopy(data, headers, BITMAP_HEADERS_SIZE);
  const uint32_t rest = static_cast<uint32_t>(length - BITMAP_HEADERS_SIZE);
  if (StreamRead(stream, data + BITMAP_HEADERS_SIZE, rest) != rest) {
    MemFree(data);
    return 0;
  }
  image->data = data;
  image->length = static_cast<uint32_t>(length);
  return 1;
}

int ExpandRleBitmap(const uint8_t* info, const uint8_t* pixels, BitmapImage* image) {
  if (!image) return 0;
  image->data = nullptr;
  image->length = 0;
  if (!info || !pixels) return 0;
  if (BitmapHeaderSize(info) == 0) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.sizeImage == 0 || !IsRunLength(bi) || bi.width == 0 || bi.height <= 0) return 1;
  if (BitmapPixelDataSize(info) == 0) return 0;  // beyond the expansion limits

  const uint32_t colours = ColourCount(bi);
  const uint32_t tableBytes = (colours != 0 ? colours : uint32_t{1} << bi.bitCount) * 4;
  const uint64_t pixelBytes = BitmapStride(bi.bitCount, bi.width) * bi.rows;
  const uint64_t length = BITMAP_HEADERS_SIZE + tableBytes + pixelBytes;
  uint8_t* data = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(length)));
  if (!data) return 0;

  MemFill(data, 0, BITMAP_FILE_HEADER_SIZE);
  StoreLe16(data + BF_TYPE, BITMAP_TYPE);
  StoreLe32(data + BF_SIZE, static_cast<uint32_t>(length));
  StoreLe32(data + BF_OFF_BITS, BITMAP_HEADERS_SIZE + tableBytes);
  uint8_t* out = data + BITMAP_FILE_HEADER_SIZE;
  MemCopy(out, info, BITMAP_INFO_HEADER_SIZE);
  StoreLe32(out + BI_SIZE, BITMAP_INFO_HEADER_SIZE);
  StoreLe16(out + BI_PLANES, 1);
  StoreLe32(out + BI_COMPRESSION, BI_RGB);
  StoreLe32(out + BI_SIZE_IMAGE, static_cast<uint32_t>(pixelBytes));
  StoreLe32(out + BI_X_PELS, 0);
  StoreLe32(out + BI_Y_PELS, 0);
  StoreLe32(out + BI_CLR_USED, colours);
  StoreLe32(out + BI_CLR_IMPORTANT, 0);
  MemCopy(data + BITMAP_HEADERS_SIZE, info + BITMAP_INFO_HEADER_SIZE, tableBytes);

  uint8_t* rows = data + BITMAP_HEADERS_SIZE + tableBytes;
  const int decoded =
      bi.bitCount == 8
          ? DecodeRle8(rows, static_cast<size_t>(pixelBytes), pixels, bi.sizeImage, bi.width, bi.rows)
          : DecodeRle4(rows, static_cast<size_t>(pixelBytes), pixels, bi.sizeImage, bi.width, bi.rows);
  if (!decoded) {
    MemFree(data);
    return 0;
  }
  image->data = data;
  image->length = static_cast<uint32_t>(length);
  return 1;
}

int DecodeRle8(uint8_t* rows, size_t rowsLength, const uint8_t* data, uint32_t dataLength,
               uint32_t width, uint32_t height) {
  return DecodeRunLength(8, rows, rowsLength, data, dataLength, width, height);
}

int DecodeRle4(uint8_t* rows, size_t rowsLength, const uint8_t* data, uint32_t dataLength,
               uint32_t width, uint32_t height) {
  return DecodeRunLength(4, rows, rowsLength, data, dataLength, width, height);
}

int ConvertBitmapTo32(const uint8_t* info, const uint8_t* pixels, BitmapImage* image) {
  if (!image) return 0;
  image->data = nullptr;
  image->length = 0;
  if (!info || !pixels || BitmapHeaderSize(info) == 0) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.bitCount != 16 && bi.bitCount != 24 && bi.bitCount != 32) return 0;
  if (BitmapPixelDataSize(info) == 0) return 0;  // beyond the size limits

  const bool fields = bi.compression == BI_BITFIELDS;
  const Channel red = MakeChannel(fields ? LoadLe32(info + 40) : 0x7C00);
  const Channel green = MakeChannel(fields ? LoadLe32(info + 44) : 0x03E0);
  const Channel blue = MakeChannel(fields ? LoadLe32(info + 48) : 0x001F);

  const uint32_t width = bi.width, h = bi.rows;
  const uint64_t sourceStride = BitmapStride(bi.bitCount, width);
  const uint64_t stride = uint64_t{width} * 4;
  const uint64_t length = BITMAP_HEADERS_SIZE + stride * h;
  uint8_t* data = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(length)));
  if (!data) return 0;

  MemFill(data, 0, BITMAP_HEADERS_SIZE);
  StoreLe16(data + BF_TYPE, BITMAP_TYPE);
  StoreLe32(data + BF_SIZE, static_cast<uint32_t>(length));
  StoreLe32(data + BF_OFF_BITS, BITMAP_HEADERS_SIZE);
  uint8_t* out = data + BITMAP_FILE_HEADER_SIZE;
  StoreLe32(out + BI_SIZE, BITMAP_INFO_HEADER_SIZE);
  StoreLe32(out + BI_WIDTH, width);
  StoreLe32(out + BI_HEIGHT, h);
  StoreLe16(out + BI_PLANES, 1);
  StoreLe16(out + BI_BIT_COUNT, 32);
  StoreLe32(out + BI_COMPRESSION, BI_RGB);
  StoreLe32(out + BI_SIZE_IMAGE, static_cast<uint32_t>(stride * h));

  uint8_t* target = data + BITMAP_HEADERS_SIZE;
  for (uint32_t i = 0; i < h; ++i) {
    const uint8_t* s = pixels + i * sourceStride;
    uint8_t* d = target + (bi.height > 0 ? i : h - 1 - i) * stride;
    if (bi.bitCount == 32) {
      MemCopy(d, s, static_cast<size_t>(stride));
    } else if (bi.bitCount == 24) {
      for (uint32_t x = 0; x < width; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0;
      }
    } else {
      for (uint32_t x = 0; x < width; ++x, s += 2, d += 4) {
        const uint32_t pixel = uint32_t{s[0]} | (uint32_t{s[1]} << 8);
        d[0] = static_cast<uint8_t>(ScaleChannel(blue, pixel));
        d[1] = static_cast<uint8_t>(ScaleChannel(green, pixel));
        d[2] = static_cast<uint8_t>(ScaleChannel(red, pixel));
        d[3] = 0;
      }
    }
  }
  image->data = data;
  image->length = static_cast<uint32_t>(length);
  return 1;
}

}  // namespace tova
