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

// Entries of the colour table that the header block of an indexed bitmap
// holds: biClrUsed from 1 up to below the full count, else the full table.
uint32_t TableEntries(const BitmapInfo& bi) {
  const uint32_t full = uint32_t{1} << bi.bitCount;
  return bi.clrUsed >= 1 && bi.clrUsed < full ? bi.clrUsed : full;
}

// The core header's table has blue, green, red entries; all others add a
// reserved byte.
uint32_t TableEntryBytes(const BitmapInfo& bi) {
  return bi.size == BITMAP_CORE_HEADER_SIZE ? 3 : 4;
}

// The OS/2 2.x headers give compression 3 and 4 other meanings (Huffman 1D,
// RLE24), and have no masks.
bool IsOs2Header(uint32_t size) {
  return size == BITMAP_OS2_SHORT_HEADER_SIZE || size == BITMAP_OS2_HEADER_SIZE;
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

// The channels of a masked pixel, scaled to 8 bits each.
struct PixelChannels {
  Channel red, green, blue, alpha;
};

PixelChannels MakePixelChannels(const BitmapMasks& masks) {
  return {MakeChannel(masks.red), MakeChannel(masks.green), MakeChannel(masks.blue),
          MakeChannel(masks.hasAlphaMask ? masks.alpha : 0)};
}

// Blue, green, red and alpha bytes of a little-endian 32-bit word.
inline uint32_t DecodeMaskedPixel(const PixelChannels& c, uint32_t pixel) {
  return ScaleChannel(c.blue, pixel) | (ScaleChannel(c.green, pixel) << 8) |
         (ScaleChannel(c.red, pixel) << 16) | (ScaleChannel(c.alpha, pixel) << 24);
}

// Reads the file header and the info header of whatever known size into
// `headers` (room for 14 + the largest info header). 0 when the data is too
// short for them or the size is unknown.
int ReadBitmapHeaders(ByteStream* stream, uint32_t length, uint8_t* headers) {
  constexpr uint32_t kFirst = BITMAP_FILE_HEADER_SIZE + 4;  // up to biSize
  if (length < BITMAP_FILE_HEADER_SIZE + BITMAP_CORE_HEADER_SIZE) return 0;
  if (StreamRead(stream, headers, kFirst) != kFirst) return 0;
  const uint32_t size = LoadLe32(headers + BITMAP_FILE_HEADER_SIZE);
  if (!IsKnownBitmapHeaderSize(size) || BITMAP_FILE_HEADER_SIZE + size > length) return 0;
  return StreamRead(stream, headers + kFirst, size - 4) == size - 4;
}

// Loads a bitmap with a 40-byte header as it stands, `length` bytes.
int LoadPlainBitmap(ByteStream* stream, const uint8_t* headers, uint64_t length,
                    BitmapImage* image) {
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

// Reads the 16-bit rows of the stream into 32-bit words, blue, green, red
// and alpha scaled by the channels; the rows keep their order.
int ReadWidened16(ByteStream* stream, const BitmapInfo& bi, const PixelChannels& channels,
                  uint8_t* words) {
  const uint64_t stride = BitmapStride(16, bi.width);
  uint8_t* row = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(stride)));
  if (!row) return 0;
  int ok = 1;
  for (uint32_t y = 0; ok && y < bi.rows; ++y) {
    ok = StreamRead(stream, row, static_cast<uint32_t>(stride)) == stride;
    for (uint32_t x = 0; ok && x < bi.width; ++x, words += 4)
      StoreLe32(words, DecodeMaskedPixel(channels, LoadLe16(row + uint64_t{x} * 2)));
  }
  MemFree(row);
  return ok;
}

// Rebuilds a bitmap with any other header kind in the plain form: 40-byte
// header, 4-byte table entries, masks after the header, pixels behind.
int LoadOtherBitmap(ByteStream* stream, uint64_t start, const uint8_t* headers,
                    uint64_t blockEnd, uint64_t pixelOffset, uint64_t pixelSize,
                    BitmapImage* image) {
  const uint8_t* info = headers + BITMAP_FILE_HEADER_SIZE;
  const BitmapInfo bi = ReadBitmapInfo(info);
  uint8_t table[256 * 4] = {};  // the largest colour table; entries not stored are black
  const uint64_t tableBytes = blockEnd - BITMAP_FILE_HEADER_SIZE - bi.size;
  if (tableBytes > sizeof table) return 0;
  if (StreamRead(stream, table, static_cast<uint32_t>(tableBytes)) != tableBytes) return 0;

  const BitmapMasks masks = ReadBitmapMasks(info);
  const bool fields = bi.compression == BI_BITFIELDS;
  // Alpha from an alpha mask cannot be said with a 40-byte header: such
  // pixels become plain 32-bit words here, 16-bit ones widened (a 16-bit
  // alpha mask of 0 leaves the rows as they are, opaque).
  const bool widen = fields && bi.bitCount == 16 && masks.hasAlphaMask && masks.alpha != 0;
  const bool decode = fields && masks.hasAlphaMask && (bi.bitCount == 32 || widen);
  const uint32_t entries = bi.bitCount <= 8 ? TableEntries(bi) : 0;
  const uint32_t maskBytes = fields && !decode ? 12 : 0;
  const uint32_t block = BITMAP_INFO_HEADER_SIZE + entries * 4 + maskBytes;
  const uint64_t plainSize = widen ? uint64_t{bi.width} * 4 * bi.rows : pixelSize;
  const uint64_t length = BITMAP_FILE_HEADER_SIZE + block + plainSize;
  uint8_t* data = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(length)));
  if (!data) return 0;

  MemFill(data, 0, BITMAP_FILE_HEADER_SIZE + block);
  StoreLe16(data + BF_TYPE, BITMAP_TYPE);
  StoreLe32(data + BF_SIZE, static_cast<uint32_t>(length));
  StoreLe32(data + BF_OFF_BITS, BITMAP_FILE_HEADER_SIZE + block);
  uint8_t* out = data + BITMAP_FILE_HEADER_SIZE;
  StoreLe32(out + BI_SIZE, BITMAP_INFO_HEADER_SIZE);
  StoreLe32(out + BI_WIDTH, bi.width);
  StoreLe32(out + BI_HEIGHT, static_cast<uint32_t>(bi.height));
  StoreLe16(out + BI_PLANES, bi.planes);
  StoreLe16(out + BI_BIT_COUNT, widen ? 32 : bi.bitCount);
  StoreLe32(out + BI_COMPRESSION, decode ? BI_RGB : bi.compression);
  StoreLe32(out + BI_SIZE_IMAGE, widen ? static_cast<uint32_t>(plainSize) : bi.sizeImage);
  if (bi.size >= BITMAP_INFO_HEADER_SIZE) {
    MemCopy(out + BI_X_PELS, info + BI_X_PELS, 8);
    MemCopy(out + BI_CLR_IMPORTANT, info + BI_CLR_IMPORTANT, 4);
  }
  // The full table is said by 0, as the writer says it.
  if (bi.bitCount <= 8 && entries < (uint32_t{1} << bi.bitCount)) StoreLe32(out + BI_CLR_USED, entries);
  uint8_t* colours = out + BITMAP_INFO_HEADER_SIZE;
  const uint32_t entryBytes = TableEntryBytes(bi);
  for (uint32_t i = 0; i < entries; ++i) {
    MemCopy(colours + i * 4, table + i * entryBytes, 3);
    if (entryBytes == 4) colours[i * 4 + 3] = table[i * 4 + 3];
  }
  if (maskBytes) {
    StoreLe32(colours, masks.red);
    StoreLe32(colours + 4, masks.green);
    StoreLe32(colours + 8, masks.blue);
  }

  uint8_t* pixels = data + BITMAP_FILE_HEADER_SIZE + block;
  const uint32_t count = static_cast<uint32_t>(pixelSize);
  if (pixelOffset != blockEnd &&
      !StreamSeek(stream, static_cast<int64_t>(start + pixelOffset), SEEK_FROM_START)) {
    MemFree(data);
    return 0;
  }
  if (widen) {
    if (!ReadWidened16(stream, bi, MakePixelChannels(masks), pixels)) {
      MemFree(data);
      return 0;
    }
  } else if (StreamRead(stream, pixels, count) != count) {
    MemFree(data);
    return 0;
  }
  if (decode && !widen) {
    // 32-bit rows have no padding: the pixels are one run of words.
    const PixelChannels channels = MakePixelChannels(masks);
    for (uint8_t* p = pixels; p + 4 <= pixels + count; p += 4)
      StoreLe32(p, DecodeMaskedPixel(channels, LoadLe32(p)));
  }
  image->data = data;
  image->length = static_cast<uint32_t>(length);
  return 1;
}

}  // namespace

int IsKnownBitmapHeaderSize(uint32_t size) {
  switch (size) {
    case BITMAP_CORE_HEADER_SIZE:
    case BITMAP_OS2_SHORT_HEADER_SIZE:
    case BITMAP_INFO_HEADER_SIZE:
    case BITMAP_V2_HEADER_SIZE:
    case BITMAP_V3_HEADER_SIZE:
    case BITMAP_OS2_HEADER_SIZE:
    case BITMAP_V4_HEADER_SIZE:
    case BITMAP_V5_HEADER_SIZE:
      return 1;
    default:
      return 0;
  }
}

BitmapInfo ReadBitmapInfo(const uint8_t* info) {
  BitmapInfo bi{};
  bi.size = LoadLe32(info + BI_SIZE);
  if (bi.size == BITMAP_CORE_HEADER_SIZE) {
    // 16-bit width and height; the height is unsigned, rows are bottom-up.
    bi.width = LoadLe16(info + 4);
    bi.height = LoadLe16(info + 6);
    bi.planes = LoadLe16(info + 8);
    bi.bitCount = LoadLe16(info + 10);
  } else if (IsKnownBitmapHeaderSize(bi.size)) {
    bi.width = LoadLe32(info + BI_WIDTH);
    bi.height = static_cast<int32_t>(LoadLe32(info + BI_HEIGHT));
    bi.planes = LoadLe16(info + BI_PLANES);
    bi.bitCount = LoadLe16(info + BI_BIT_COUNT);
    if (bi.size >= BITMAP_INFO_HEADER_SIZE) {
      bi.compression = LoadLe32(info + BI_COMPRESSION);
      bi.sizeImage = LoadLe32(info + BI_SIZE_IMAGE);
      bi.clrUsed = LoadLe32(info + BI_CLR_USED);
    }
  }
  bi.rows = bi.height < 0 ? 0u - static_cast<uint32_t>(bi.height) : static_cast<uint32_t>(bi.height);
  return bi;
}

BitmapMasks ReadBitmapMasks(const uint8_t* info) {
  const BitmapInfo bi = ReadBitmapInfo(info);
  BitmapMasks masks{};
  if (bi.compression == BI_BITFIELDS && (bi.bitCount == 16 || bi.bitCount == 32) &&
      bi.size >= BITMAP_INFO_HEADER_SIZE && !IsOs2Header(bi.size)) {
    // Behind a 40-byte header or inside a larger one: the same place.
    masks.red = LoadLe32(info + 40);
    masks.green = LoadLe32(info + 44);
    masks.blue = LoadLe32(info + 48);
    if (bi.size >= BITMAP_V3_HEADER_SIZE) {
      masks.alpha = LoadLe32(info + 52);
      masks.hasAlphaMask = 1;
    }
  } else if (bi.bitCount == 16) {
    masks = {0x7C00, 0x03E0, 0x001F, 0, 0};
  } else {
    masks = {0xFF0000, 0xFF00, 0xFF, 0, 0};
  }
  return masks;
}

int IsPlain32BitLayout(const uint8_t* info) {
  if (!info) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.bitCount != 32 || bi.size != BITMAP_INFO_HEADER_SIZE) return 0;
  if (bi.compression == BI_RGB) return 1;
  const BitmapMasks masks = ReadBitmapMasks(info);
  return bi.compression == BI_BITFIELDS && masks.red == 0xFF0000 && masks.green == 0xFF00 &&
         masks.blue == 0xFF;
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
  if (!IsKnownBitmapHeaderSize(bi.size)) return 0;
  const bool core = bi.size == BITMAP_CORE_HEADER_SIZE;
  uint32_t table = 0, masks = 0;
  switch (bi.bitCount) {
    case 1:
      if (bi.compression != BI_RGB) return 0;
      break;
    case 4:
      if (bi.compression != BI_RGB && !(bi.compression == BI_RLE4 && bi.height > 0)) return 0;
      break;
    case 8:
      if (bi.compression != BI_RGB && !(bi.compression == BI_RLE8 && bi.height > 0)) return 0;
      break;
    case 16:
    case 32:
      if (core) return 0;
      // Masks follow a 40-byte header and lie inside the larger ones.
      if (bi.compression == BI_BITFIELDS && !IsOs2Header(bi.size)) {
        if (bi.size == BITMAP_INFO_HEADER_SIZE) masks = 12;
      } else if (bi.compression != BI_RGB) {
        return 0;
      }
      break;
    case 24:
      if (bi.compression != BI_RGB) return 0;
      break;
    default:
      return 0;
  }
  if (bi.bitCount <= 8) table = TableEntries(bi) * TableEntryBytes(bi);
  if (bi.planes != 1) return 0;
  return bi.size + table + masks;
}

uint32_t BitmapHeaderBlockSize(const uint8_t* headers) {
  if (!headers) return 0;
  const uint8_t* info = headers + BITMAP_FILE_HEADER_SIZE;
  const uint32_t size = BitmapHeaderSize(info);
  if (size == 0 || LoadLe32(info + BI_SIZE) != BITMAP_CORE_HEADER_SIZE) return size;
  // OS/2 1.x writers may store only the colours they use: the pixels at
  // bfOffBits say where the table ends.
  const uint32_t tableStart = BITMAP_FILE_HEADER_SIZE + BITMAP_CORE_HEADER_SIZE;
  const uint32_t offBits = LoadLe32(headers + BF_OFF_BITS);
  if (offBits < tableStart || offBits >= BITMAP_FILE_HEADER_SIZE + size) return size;
  return BITMAP_CORE_HEADER_SIZE + (offBits - tableStart) / 3 * 3;
}

namespace {

uint32_t DeclaredPixelDataSize(const uint8_t* info) {
  if (BitmapHeaderSize(info) == 0) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.width == 0 || bi.rows == 0) return 0;
  const uint64_t rowBytes = BitmapStride(bi.bitCount, bi.width) * bi.rows;
  if (IsRunLength(bi)) {
    // Sparse data is legal (rows of end-of-line codes, an early end of
    // bitmap): the expanded rows are bounded by the memory rule alone.
    if (bi.sizeImage == 0 || rowBytes > RLE_EXPANDED_LIMIT) return 0;
    return bi.sizeImage;
  }
  if (rowBytes > 0xFFFFFFFFu) return 0;
  if (bi.bitCount >= 16 && uint64_t{bi.width} * 4 * bi.rows > BITMAP_CONVERTED_LIMIT) return 0;
  return static_cast<uint32_t>(rowBytes);
}

}  // namespace

// The memory rule for one image: what its conversion needs (the index rows
// of a palette image, the 32-bit form of a true-colour one) may take at most
// BITMAP_MEMORY_FACTOR times the bitmap's own size plus BITMAP_MEMORY_SLACK.
// A header that declares more than its bytes can hold (a run-length bomb, a
// true-colour image of a huge area) is not a usable bitmap.
uint32_t BitmapPixelDataSize(const uint8_t* info) {
  const uint32_t pixelSize = DeclaredPixelDataSize(info);
  if (pixelSize == 0) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  const uint64_t own = BITMAP_FILE_HEADER_SIZE + uint64_t{BitmapHeaderSize(info)} + pixelSize;
  const uint64_t allowed = BITMAP_MEMORY_FACTOR * own + BITMAP_MEMORY_SLACK;
  if (bi.bitCount <= 8) {
    // Plain rows are their own size; expanded ones stay below 1 GiB.
    return BitmapStride(bi.bitCount, bi.width) * bi.rows <= allowed ? pixelSize : 0;
  }
  // width x rows x 4 could pass 64 bits: compared by division.
  if (uint64_t{bi.width} * bi.rows > (allowed - BITMAP_HEADERS_SIZE) / 4) return 0;
  return pixelSize;
}

uint64_t BitmapPixelOffsetFor(uint64_t offBits, uint64_t blockEnd, uint64_t pixelSize,
                              uint64_t length) {
  if (offBits >= blockEnd && offBits < length) return pixelSize <= length - offBits ? offBits : 0;
  return blockEnd <= length && pixelSize <= length - blockEnd ? blockEnd : 0;
}

uint32_t BitmapPixelOffset(const uint8_t* image, uint32_t length) {
  if (!image || length < BITMAP_FILE_HEADER_SIZE + 4) return 0;
  if (LoadLe16(image + BF_TYPE) != BITMAP_TYPE) return 0;
  const uint8_t* info = image + BITMAP_FILE_HEADER_SIZE;
  if (!IsKnownBitmapHeaderSize(LoadLe32(info)) || length - BITMAP_FILE_HEADER_SIZE < LoadLe32(info))
    return 0;
  const uint64_t headerSize = BitmapHeaderBlockSize(image);
  const uint64_t pixelSize = BitmapPixelDataSize(info);
  if (headerSize == 0 || pixelSize == 0) return 0;
  return static_cast<uint32_t>(BitmapPixelOffsetFor(
      LoadLe32(image + BF_OFF_BITS), BITMAP_FILE_HEADER_SIZE + headerSize, pixelSize, length));
}

int IsBitmapImage(const uint8_t* image, uint32_t length) {
  return BitmapPixelOffset(image, length) != 0;
}

int IsBitmapStream(ByteStream* stream, uint32_t limit) {
  if (!stream) return 0;
  StreamStretch stretch;
  if (!MeasureStretch(stream, limit, &stretch)) return 0;
  int answer = 0;
  uint8_t headers[BITMAP_FILE_HEADER_SIZE + BITMAP_MAX_INFO_HEADER_SIZE];
  if (!stretch.behindEnd && ReadBitmapHeaders(stream, stretch.length, headers)) {
    const uint64_t headerSize = BitmapHeaderBlockSize(headers);
    const uint64_t pixelSize = BitmapPixelDataSize(headers + BITMAP_FILE_HEADER_SIZE);
    answer = LoadLe16(headers + BF_TYPE) == BITMAP_TYPE && headerSize != 0 && pixelSize != 0 &&
             BitmapPixelOffsetFor(LoadLe32(headers + BF_OFF_BITS),
                                  BITMAP_FILE_HEADER_SIZE + headerSize, pixelSize,
                                  stretch.length) != 0;
  }
  StreamSeek(stream, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
  return answer;
}

namespace {

bool LooksLikeBitmapHeaderSize(uint32_t size) {
  return size == BITMAP_CORE_HEADER_SIZE ||
         (size >= BITMAP_OS2_SHORT_HEADER_SIZE && size <= BITMAP_OS2_HEADER_SIZE) ||
         size == BITMAP_V4_HEADER_SIZE || size == BITMAP_V5_HEADER_SIZE;
}

// The refusal of headers (file header, then an info header of a size that
// looks like a bitmap's, readable for min(biSize, 124) bytes) in `length`
// bytes of data.
BitmapRefusal ExplainBitmapHeaders(const uint8_t* headers, uint64_t length) {
  const uint8_t* info = headers + BITMAP_FILE_HEADER_SIZE;
  const uint32_t size = LoadLe32(info + BI_SIZE);
  if (!IsKnownBitmapHeaderSize(size)) return BitmapRefusal::Unsupported;
  const BitmapInfo bi = ReadBitmapInfo(info);
  switch (bi.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return BitmapRefusal::BitCount;
  }
  if (IsOs2Header(size) && bi.compression == 3) return BitmapRefusal::Os2Huffman;
  if (IsOs2Header(size) && bi.compression == 4) return BitmapRefusal::Os2Rle24;
  if (!IsOs2Header(size) && bi.compression == 4) return BitmapRefusal::EmbeddedJpeg;
  if (!IsOs2Header(size) && bi.compression == 5) return BitmapRefusal::EmbeddedPng;
  const bool runLength = IsRunLength(bi);
  if (runLength && bi.height < 0) return BitmapRefusal::TopDownRunLength;
  const uint64_t headerSize = BitmapHeaderBlockSize(headers);
  if (headerSize == 0) return BitmapRefusal::Unsupported;
  if (bi.width == 0 || bi.rows == 0) return BitmapRefusal::NoPixels;
  if (runLength && bi.sizeImage == 0) return BitmapRefusal::NoRunLengthSize;
  // What the data must hold comes before the limits: a cut-off file is
  // told as such, whatever its size.
  const uint64_t declared =
      runLength ? bi.sizeImage : BitmapStride(bi.bitCount, bi.width) * bi.rows;
  if (BITMAP_FILE_HEADER_SIZE + headerSize > length ||
      declared > length - BITMAP_FILE_HEADER_SIZE - headerSize)
    return BitmapRefusal::Truncated;
  const uint64_t pixelSize = BitmapPixelDataSize(info);
  if (pixelSize == 0) return BitmapRefusal::OverSize;
  if (BitmapPixelOffsetFor(LoadLe32(headers + BF_OFF_BITS), BITMAP_FILE_HEADER_SIZE + headerSize,
                           pixelSize, length) == 0)
    return BitmapRefusal::Truncated;  // the pixels at bfOffBits pass the end
  return BitmapRefusal::None;
}

}  // namespace

BitmapRefusal ExplainBitmapStream(ByteStream* stream, uint32_t limit, uint32_t* bitCount) {
  if (bitCount) *bitCount = 0;
  if (!stream) return BitmapRefusal::None;
  StreamStretch stretch;
  if (!MeasureStretch(stream, limit, &stretch)) return BitmapRefusal::None;
  BitmapRefusal refusal = BitmapRefusal::None;
  uint8_t headers[BITMAP_FILE_HEADER_SIZE + BITMAP_MAX_INFO_HEADER_SIZE] = {};
  constexpr uint32_t kFirst = BITMAP_FILE_HEADER_SIZE + 4;  // up to biSize
  if (!stretch.behindEnd && stretch.length >= BITMAP_FILE_HEADER_SIZE + BITMAP_CORE_HEADER_SIZE &&
      StreamRead(stream, headers, kFirst) == kFirst &&
      LoadLe16(headers + BF_TYPE) == BITMAP_TYPE) {
    const uint32_t size = LoadLe32(headers + BITMAP_FILE_HEADER_SIZE);
    const uint32_t present = stretch.length - BITMAP_FILE_HEADER_SIZE;
    const uint32_t wanted = size < BITMAP_MAX_INFO_HEADER_SIZE ? size : BITMAP_MAX_INFO_HEADER_SIZE;
    const uint32_t readable = (wanted < present ? wanted : present) - 4;
    const uint8_t* info = headers + BITMAP_FILE_HEADER_SIZE;
    if (LooksLikeBitmapHeaderSize(size) &&
        StreamRead(stream, headers + kFirst, readable) == readable &&
        readable + 4 >= (size == BITMAP_CORE_HEADER_SIZE ? 10u : 14u) &&
        LoadLe16(info + (size == BITMAP_CORE_HEADER_SIZE ? 8 : BI_PLANES)) == 1) {
      // A header cut off by the end of the data: its fields are not there.
      refusal = readable + 4 < size ? BitmapRefusal::Truncated
                                    : ExplainBitmapHeaders(headers, stretch.length);
      if (bitCount) *bitCount = ReadBitmapInfo(info).bitCount;
    }
  }
  StreamSeek(stream, static_cast<int64_t>(stretch.position), SEEK_FROM_START);
  return refusal;
}

int LoadBitmapImage(ByteStream* stream, uint32_t limit, BitmapImage* image) {
  if (!image) return 0;
  image->data = nullptr;
  image->length = 0;
  StreamStretch stretch;
  if (!stream || !MeasureStretch(stream, limit, &stretch) || stretch.behindEnd) return 0;
  uint8_t headers[BITMAP_FILE_HEADER_SIZE + BITMAP_MAX_INFO_HEADER_SIZE];
  if (!ReadBitmapHeaders(stream, stretch.length, headers)) return 0;
  const uint8_t* info = headers + BITMAP_FILE_HEADER_SIZE;
  const uint64_t blockEnd = BITMAP_FILE_HEADER_SIZE + uint64_t{BitmapHeaderBlockSize(headers)};
  const uint64_t pixelSize = BitmapPixelDataSize(info);
  if (LoadLe16(headers + BF_TYPE) != BITMAP_TYPE || blockEnd == BITMAP_FILE_HEADER_SIZE ||
      pixelSize == 0)
    return 0;
  const uint64_t pixelOffset = BitmapPixelOffsetFor(LoadLe32(headers + BF_OFF_BITS), blockEnd,
                                                    pixelSize, stretch.length);
  if (pixelOffset == 0) return 0;
  // A 40-byte header keeps any gap before the pixels in the loaded image.
  if (LoadLe32(info + BI_SIZE) == BITMAP_INFO_HEADER_SIZE)
    return LoadPlainBitmap(stream, headers, pixelOffset + pixelSize, image);
  return LoadOtherBitmap(stream, stretch.position, headers, blockEnd, pixelOffset, pixelSize,
                         image);
}

int MakePlainBitmapImage(const uint8_t* image, uint32_t length, BitmapImage* plain) {
  if (!plain) return 0;
  plain->data = nullptr;
  plain->length = 0;
  if (!IsBitmapImage(image, length)) return 0;
  if (LoadLe32(image + BITMAP_FILE_HEADER_SIZE + BI_SIZE) == BITMAP_INFO_HEADER_SIZE) return 1;
  // The stream only reads the block.
  ByteStream* stream = CreateMemoryStream(const_cast<uint8_t*>(image), length, STREAM_READ);
  if (!stream) return 0;
  const int loaded = LoadBitmapImage(stream, length, plain);
  StreamDestroy(stream);
  return loaded;
}

int ExpandRleBitmap(const uint8_t* info, const uint8_t* pixels, BitmapImage* image) {
  if (!image) return 0;
  image->data = nullptr;
  image->length = 0;
  if (!info || !pixels) return 0;
  if (BitmapHeaderSize(info) == 0) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.size != BITMAP_INFO_HEADER_SIZE) return 0;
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

namespace {

// One row of ConvertBitmapTo32: `width` pixels from `s` to 4 bytes each at `d`.
void ConvertRowTo32(const BitmapInfo& bi, const PixelChannels& channels, bool copyWords,
                    const uint8_t* s, uint8_t* d) {
  const uint32_t width = bi.width;
  if (copyWords) {
    MemCopy(d, s, size_t{width} * 4);
  } else if (bi.bitCount == 32) {
    // Other masks: the channels they name, opaque.
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 4)
      StoreLe32(d, DecodeMaskedPixel(channels, LoadLe32(s)) & 0x00FFFFFFu);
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
      d[0] = static_cast<uint8_t>(ScaleChannel(channels.blue, pixel));
      d[1] = static_cast<uint8_t>(ScaleChannel(channels.green, pixel));
      d[2] = static_cast<uint8_t>(ScaleChannel(channels.red, pixel));
      d[3] = 0;
    }
  }
}

}  // namespace

void ConvertBitmapRowTo32(const uint8_t* info, const uint8_t* row, uint8_t* out) {
  const BitmapInfo bi = ReadBitmapInfo(info);
  ConvertRowTo32(bi, MakePixelChannels(ReadBitmapMasks(info)),
                 bi.bitCount == 32 && IsPlain32BitLayout(info), row, out);
}

int ConvertBitmapTo32(const uint8_t* info, const uint8_t* pixels, BitmapImage* image) {
  if (!image) return 0;
  image->data = nullptr;
  image->length = 0;
  if (!info || !pixels || BitmapHeaderSize(info) == 0) return 0;
  const BitmapInfo bi = ReadBitmapInfo(info);
  if (bi.size != BITMAP_INFO_HEADER_SIZE) return 0;
  if (bi.bitCount != 16 && bi.bitCount != 24 && bi.bitCount != 32) return 0;
  if (BitmapPixelDataSize(info) == 0) return 0;  // beyond the size limits

  const PixelChannels channels = MakePixelChannels(ReadBitmapMasks(info));
  const bool copyWords = bi.bitCount == 32 && IsPlain32BitLayout(info);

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
    ConvertRowTo32(bi, channels, copyWords, pixels + i * sourceStride,
                   target + (bi.height > 0 ? i : h - 1 - i) * stride);
  }
  image->data = data;
  image->length = static_cast<uint32_t>(length);
  return 1;
}

}  // namespace tova
