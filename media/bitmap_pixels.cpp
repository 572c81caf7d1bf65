/*
 * Converts bitmap file images to rows of blue, green, red and alpha bytes, and encodes edited
 * pixels back in the layout of an original. Reading brings the input to one shape first: a 40-byte
 * header, then expanded rows for run-length data, with pointers into whichever buffer came last.
 * BitmapToBgra runs the open, read and close calls over a whole image; other callers must keep
 * that order themselves. Encoding starts from the same 40-byte form, takes its dimensions from the
 * pixels, and patches sizes and offsets once the data is built. BitmapWouldConvert answers from
 * the headers where it can and decodes run-length data.
 */
#include "media/bitmap_pixels.h"

#include <png.h>

#include "media/bitmap_reader.h"
#include "media/bitmap_writer.h"
#include "runtime/sjis_text.h"

#include <algorithm>

namespace tova {
namespace {

// Releases the images it holds when it goes.
struct HeldImage {
  // Starts empty and is the single owner of what a loader puts here; a copy of the holder would
  // release the same block twice.
  BitmapImage image{};
  ~HeldImage() { FreeBitmapImage(&image); }
};

// The leftmost pixel sits in the highest bits of its byte. With 4 bits and a byte 0xA5, x = 0
// gives 0xA and x = 1 gives 5.
uint32_t PaletteIndex(const uint8_t* row, uint32_t x, uint32_t bits) {
  if (bits == 8) return row[x];
  if (bits == 4) return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
  if (bits == 2) return (row[x / 4] >> (6 - 2 * (x % 4))) & 0x03;
  return (row[x / 8] >> (7 - x % 8)) & 0x01;
}

}  // namespace

int OpenBitmapRows(const uint8_t* image, uint32_t length, BitmapRows* rows) {
  if (!rows) return 0;
  *rows = BitmapRows{};
  // The record is cleared before this test, so after a refusal its images are empty.
  if (!image || !IsBitmapImage(image, length)) return 0;
  if (!MakePlainBitmapImage(image, length, &rows->plain)) return 0;
  // A 40-byte header succeeds with no new block, so null data here means that the caller's image
  // is read directly. That is why it must outlive the rows.
  const uint8_t* file = rows->plain.data ? rows->plain.data : image;
  const uint32_t fileLength = rows->plain.data ? rows->plain.length : length;
  const uint8_t* info = file + BITMAP_FILE_HEADER_SIZE;
  const uint8_t* data = file + BitmapPixelOffset(file, fileLength);
  // Success without data means that the rows were not run-length. On failure the expander has
  // already released its own block, which leaves just the plain image to free.
  if (!ExpandRleBitmap(info, data, &rows->expanded)) {
    FreeBitmapImage(&rows->plain);
    return 0;
  }
  // The expanded image carries the same kind of header, marked uncompressed, so everything below
  // can treat its rows as ordinary ones.
  if (rows->expanded.data) {
    info = rows->expanded.data + BITMAP_FILE_HEADER_SIZE;
    data = rows->expanded.data + BitmapPixelOffset(rows->expanded.data, rows->expanded.length);
  }
  const BitmapInfo header = ReadBitmapInfo(info);
  rows->width = header.width;
  rows->height = header.rows;
  rows->info = info;
  rows->data = data;
  rows->bitCount = header.bitCount;
  rows->bottomUp = header.height > 0;
  rows->stride = BitmapStride(header.bitCount, header.width);
  if (header.bitCount <= 8) {
    rows->colourType = PNG_COLOR_TYPE_PALETTE;
    rows->entries = header.clrUsed ? header.clrUsed : 1u << header.bitCount;
    return 1;
  }
  rows->hasAlpha = BitmapHasAlpha(info, data) != 0;
  rows->colourType = rows->hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  rows->direct = header.bitCount == 24 || (header.bitCount == 32 && IsPlain32BitLayout(info));
  // Other layouts go through the 32-bit conversion, within its limits.
  if (!rows->direct && BitmapPixelDataSize(info) == 0) {
    // The plain image may already be allocated, and the caller does not close after a 0.
    CloseBitmapRows(rows);
    return 0;
  }
  return 1;
}

// Nothing is checked here: y must be below the height, out must hold width x 4 bytes, and the rows
// must still be open.
void ReadBitmapRow(const BitmapRows& rows, uint32_t y, uint8_t* out) {
  const uint32_t width = rows.width;
  // Bottom-up storage is mirrored: with 3 rows, y = 0 reads stored row 2. The stride is 64-bit, so
  // the product does not wrap at 4 GiB.
  const uint8_t* row = rows.data + rows.stride * (rows.bottomUp ? rows.height - 1 - y : y);
  if (rows.bitCount <= 8) {
    const uint8_t* table = rows.info + BITMAP_INFO_HEADER_SIZE;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      const uint32_t index = PaletteIndex(row, x, rows.bitCount);
      // An index beyond the table shows as black, as the encoder's palette has it.
      if (index < rows.entries) {
        out[0] = table[4 * index];
        out[1] = table[4 * index + 1];
        out[2] = table[4 * index + 2];
      } else {
        out[0] = out[1] = out[2] = 0;
      }
      // The fourth byte of a table entry is reserved, not alpha, so it is not passed on.
      out[3] = 0xFF;
    }
    return;
  }
  if (rows.direct) {
    const uint32_t step = rows.bitCount / 8;
    const bool alpha = rows.hasAlpha;
    for (uint32_t x = 0; x < width; ++x, row += step, out += 4) {
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
      out[3] = alpha ? row[3] : 0xFF;
    }
    return;
  }
  // 16-bit and masked 32-bit channels, scaled; such pixels carry no alpha.
  ConvertBitmapRowTo32(rows.info, row, out);
  // The row conversion leaves the fourth byte 0 for these layouts, which would otherwise read as
  // fully transparent.
  for (uint32_t x = 0; x < width; ++x) out[4 * x + 3] = 0xFF;
}

// The freed images are emptied, so a second call finds nothing to release. The info and data
// pointers are not reset and must not be used afterwards.
void CloseBitmapRows(BitmapRows* rows) {
  if (!rows) return;
  FreeBitmapImage(&rows->plain);
  FreeBitmapImage(&rows->expanded);
}

// The output is not touched until the rows have opened, so a refused bitmap leaves its earlier
// contents in place.
int BitmapToBgra(const uint8_t* image, uint32_t length, BgraImage* pixels) {
  if (!pixels) return 0;
  BitmapRows rows;
  if (!OpenBitmapRows(image, length, &rows)) return 0;
  pixels->width = rows.width;
  pixels->height = rows.height;
  pixels->colourType = rows.colourType;
  pixels->hasAlpha = rows.hasAlpha;
  const size_t rowBytes = size_t{rows.width} * 4;
  pixels->pixels.resize(rowBytes * rows.height);
  for (uint32_t y = 0; y < rows.height; ++y) ReadBitmapRow(rows, y, pixels->pixels.data() + rowBytes * y);
  CloseBitmapRows(&rows);
  return 1;
}

}  // namespace tova

namespace tova {
namespace {

// The text ends in the word for "at most"; EncodeBitmapLike appends the table size to it.
const SjisText kTooManyColours{u8"色数がパレットの大きさを超えています(再梱包): 最大"};
const SjisText kBitmapTooLarge{u8"ビットマップが大き過ぎる(再梱包)"};
const SjisText kNotConvertible{u8"元のビットマップが読み込めない(再梱包)"};

// The value of a channel that reads back nearest to `c`, as the reader
// scales a masked channel (see bitmap_reader.cpp).
struct ChannelCoder {
  // shift is the position of the lowest mask bit, max the largest value the channel holds, and
  // scale a 16-bit fixed-point factor towards 255. Mask 0x7C00 gives shift 10, max 31 and scale
  // 539086.
  uint32_t mask = 0, shift = 0, max = 0, scale = 0;
  explicit ChannelCoder(uint32_t m) : mask(m) {
    // An empty mask has no lowest bit for the loop below to find and would make the division one
    // by zero. The channel then encodes as 0.
    if (!mask) return;
    while (((mask >> shift) & 1) == 0) ++shift;
    max = mask >> shift;
    scale = 0xFF0000u / max;
  }
  // This must stay the same arithmetic as the reader's ScaleChannel, or Encode would measure its
  // candidates by another rule than the one they are read back with.
  uint32_t Decode(uint64_t v) const { return uint32_t(((v * scale) >> 16) & 0xFF); }
  uint32_t Encode(uint32_t c) const {
    if (!mask) return 0;
    // The rounded guess can miss, because decoding truncates. For c = 37 and max 31 the guess is
    // 4, which reads back as 32, while 5 reads back as 41 and is nearer; hence the search over the
    // neighbours.
    const uint64_t guess = (uint64_t{c} * max + 127) / 255;
    uint64_t best = guess;
    uint32_t bestError = 256;
    for (int64_t d = -2; d <= 2; ++d) {
      // Signed, since a guess of 0 or 1 has candidates below zero, which the next line drops.
      const int64_t v = int64_t(guess) + d;
      if (v < 0 || uint64_t(v) > max) continue;
      const int32_t decoded = int32_t(Decode(uint64_t(v)));
      const uint32_t error = uint32_t(decoded > int32_t(c) ? decoded - int32_t(c) : int32_t(c) - decoded);
      // Strictly smaller, so a tie keeps the lower value: for max 31, c = 12 lies 4 away from both
      // 8 and 16, and 1 wins over 2.
      if (error < bestError) bestError = error, best = uint64_t(v);
    }
    return uint32_t(best << shift) & mask;
  }
};

void PutLe32(std::vector<uint8_t>* out, size_t at, uint32_t v) { StoreLe32(out->data() + at, v); }

// Run-length rows, bottom row first: runs of one index, an end-of-line code
// after every row and the end-of-bitmap code at the end.
std::vector<uint8_t> EncodeRle(const std::vector<uint8_t>& indices, uint32_t width, uint32_t rows,
                               bool four) {
  std::vector<uint8_t> data;
  for (uint32_t r = 0; r < rows; ++r) {
    // The indices are held top row first, while run-length data starts at the bottom.
    const uint8_t* row = indices.data() + size_t{rows - 1 - r} * width;
    uint32_t x = 0;
    while (x < width) {
      // The count is one byte, so a long run is split: 300 equal pixels become runs of 255 and 45.
      uint32_t run = 1;
      while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
      data.push_back(uint8_t(run));
      // A 4-bit run alternates between the two nibbles of its byte, so both carry the index: 3
      // becomes 0x33.
      data.push_back(four ? uint8_t((row[x] << 4) | row[x]) : row[x]);
      x += run;
    }
    // The last row gets no end-of-line code; the end-of-bitmap code below closes it.
    if (r + 1 < rows) data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  return data;
}

}  // namespace

int BitmapWouldConvert(ByteStream* stream, uint32_t limit) {
  uint64_t position = 0;
  if (!StreamTell(stream, &position)) return 0;
  uint8_t head[BITMAP_FILE_HEADER_SIZE + BITMAP_MAX_INFO_HEADER_SIZE] = {};
  const uint32_t want = limit < sizeof head ? limit : uint32_t(sizeof head);
  const uint32_t got = StreamRead(stream, head, want);
  int converts = 1;
  // Fewer than 18 bytes read means that the size field is not there; 0 then fails the range test
  // and the answer stays 1.
  const uint32_t infoSize = got >= BITMAP_FILE_HEADER_SIZE + 4 ? LoadLe32(head + BITMAP_FILE_HEADER_SIZE) : 0;
  // Shorter headers have no compression field and so cannot be run-length. The last condition
  // keeps the header fields within the bytes actually read.
  if (infoSize >= BITMAP_INFO_HEADER_SIZE && infoSize <= BITMAP_MAX_INFO_HEADER_SIZE &&
      got >= BITMAP_FILE_HEADER_SIZE + infoSize) {
    const BitmapInfo info = ReadBitmapInfo(head + BITMAP_FILE_HEADER_SIZE);
    if (info.compression == BI_RLE8 || info.compression == BI_RLE4) {
      // Only run-length data can fail to decode: decode it.
      StreamSeek(stream, int64_t(position), SEEK_FROM_START);
      HeldImage loaded, expanded;
      // Loading gives the 40-byte form that the expander insists on, whatever header the stream
      // has.
      converts = LoadBitmapImage(stream, limit, &loaded.image) &&
                 ExpandRleBitmap(loaded.image.data + BITMAP_FILE_HEADER_SIZE,
                                 loaded.image.data + BitmapPixelOffset(loaded.image.data, loaded.image.length),
                                 &expanded.image);
    }
  }
  // A stream that cannot be put back makes the answer 0, even when the data decoded.
  if (!StreamSeek(stream, int64_t(position), SEEK_FROM_START)) return 0;
  return converts;
}

int EncodeBitmapLike(const uint8_t* original, uint32_t length, const BgraImage& pixels,
                     std::vector<uint8_t>* out, std::string* problem, bool* headerChanged) {
  *headerChanged = false;
  if (!original || !IsBitmapImage(original, length)) return *problem = kNotConvertible.c_str(), 0;
  // Held, so that each return below releases it; file and info may point into it.
  HeldImage plain;
  if (!MakePlainBitmapImage(original, length, &plain.image)) return *problem = kNotConvertible.c_str(), 0;
  const uint8_t* file = plain.image.data ? plain.image.data : original;
  *headerChanged = plain.image.data != nullptr;
  const uint8_t* info = file + BITMAP_FILE_HEADER_SIZE;
  const BitmapInfo header = ReadBitmapInfo(info);
  const uint32_t bits = header.bitCount;
  // The size comes from the edited pixels, so it may differ from the original's; the stride below
  // follows the new width.
  const uint32_t width = pixels.width, rows = pixels.height;
  const bool bottomUp = header.height > 0;
  const uint64_t stride = BitmapStride(bits, width);

  // Header block: the info header, then the colour table or the masks.
  uint32_t tableEntries = 0;
  uint32_t masksBytes = 0;
  if (bits <= 8) tableEntries = header.clrUsed ? header.clrUsed : 1u << bits;
  if ((bits == 16 || bits == 32) && header.compression == BI_BITFIELDS) masksBytes = 12;
  const uint32_t blockBytes = BITMAP_INFO_HEADER_SIZE + tableEntries * 4 + masksBytes;
  std::vector<uint8_t> block(info, info + blockBytes);
  std::vector<uint8_t> data;

  if (bits <= 8) {
    const uint8_t* table = info + BITMAP_INFO_HEADER_SIZE;
    // Colours by the lowest index that holds them.
    auto key = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; };
    // Filled from the highest index down and sorted stably, so equal colours keep falling indices.
    // A colour at entries 0 and 5 is listed as 5, then 0, and the lookup walks on to 0.
    std::vector<std::pair<uint32_t, uint8_t>> known;
    for (uint32_t i = tableEntries; i-- > 0;) known.push_back({key(table + 4 * i), uint8_t(i)});
    std::stable_sort(known.begin(), known.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto lookup = [&](const std::vector<std::pair<uint32_t, uint8_t>>& list, uint32_t colour, uint8_t* index) {
      auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(colour, uint8_t(0)),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
      if (it == list.end() || it->first != colour) return false;
      // Equal colours were sorted stably from the highest index down: take the last.
      while (it + 1 != list.end() && (it + 1)->first == colour) ++it;
      *index = it->second;
      return true;
    };
    std::vector<uint8_t> indices(size_t{width} * rows);
    bool fits = true;
    // Stops at the first colour that the table lacks; the indices set so far are then all replaced
    // by the second pass.
    for (size_t p = 0; p < indices.size() && fits; ++p) fits = lookup(known, key(&pixels.pixels[4 * p]), &indices[p]);
    if (!fits) {
      // A new table of the same size, colours in order of first use.
      std::vector<uint32_t> colours;
      std::vector<std::pair<uint32_t, uint8_t>> made;
      for (size_t p = 0; p < indices.size(); ++p) {
        const uint32_t colour = key(&pixels.pixels[4 * p]);
        uint8_t index;
        if (lookup(made, colour, &index)) {
          indices[p] = index;
          continue;
        }
        // The table may not grow: with 16 entries, the 17th distinct colour ends the encoding,
        // before anything is written to the output.
        if (colours.size() >= tableEntries) {
          *problem = kTooManyColours.c_str() + std::to_string(tableEntries);
          return 0;
        }
        indices[p] = uint8_t(colours.size());
        // Inserted in sorted position because the lookup is a binary search; the colours list
        // keeps the order of first use, which gives the indices.
        made.insert(std::lower_bound(made.begin(), made.end(), std::make_pair(colour, uint8_t(0)),
                                     [](const auto& a, const auto& b) { return a.first < b.first; }),
                    {colour, uint8_t(colours.size())});
        colours.push_back(colour);
      }
      uint8_t* newTable = block.data() + BITMAP_INFO_HEADER_SIZE;
      for (uint32_t i = 0; i < tableEntries; ++i) {
        // Entries left over become black, so the table keeps its size and the header's colour
        // count still fits.
        const uint32_t colour = i < colours.size() ? colours[i] : 0;
        newTable[4 * i] = uint8_t(colour);
        newTable[4 * i + 1] = uint8_t(colour >> 8);
        newTable[4 * i + 2] = uint8_t(colour >> 16);
        newTable[4 * i + 3] = 0;
      }
    }
    if (header.compression == BI_RLE8 || header.compression == BI_RLE4) {
      data = EncodeRle(indices, width, rows, header.compression == BI_RLE4);
    } else {
      // Tested in 64 bits before allocating; the limit leaves room for the headers below 4 GiB.
      if (stride * rows > 0xFFFF0000u) return *problem = kBitmapTooLarge.c_str(), 0;
      // The zero fill is needed: pixels smaller than a byte are merged in with OR, and row padding
      // must be 0.
      data.assign(stride * rows, 0);
      for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = data.data() + stride * (bottomUp ? rows - 1 - y : y);
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t index = indices[size_t{y} * width + x];
          if (bits == 8) row[x] = index;
          else if (bits == 4) row[x / 2] |= uint8_t(index << (x % 2 ? 0 : 4));
          else if (bits == 2) row[x / 4] |= uint8_t(index << (6 - 2 * (x % 4)));
          else row[x / 8] |= uint8_t((index & 1) << (7 - x % 8));
        }
      }
    }
  } else {
    if (stride * rows > 0xFFFF0000u) return *problem = kBitmapTooLarge.c_str(), 0;
    data.assign(stride * rows, 0);
    const BitmapMasks masks = ReadBitmapMasks(info);
    const bool plainWords = bits == 32 && IsPlain32BitLayout(info);
    // A 16-bit image without masks of its own gets the 5-5-5 defaults here. For 24-bit and plain
    // 32-bit rows the coders go unused.
    const ChannelCoder red(masks.red), green(masks.green), blue(masks.blue);
    for (uint32_t y = 0; y < rows; ++y) {
      uint8_t* row = data.data() + stride * (bottomUp ? rows - 1 - y : y);
      const uint8_t* in = pixels.pixels.data() + size_t{y} * width * 4;
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + 4 * x;
        if (bits == 24) {
          row[3 * x] = p[0], row[3 * x + 1] = p[1], row[3 * x + 2] = p[2];
        } else if (plainWords) {
          row[4 * x] = p[0], row[4 * x + 1] = p[1], row[4 * x + 2] = p[2];
          row[4 * x + 3] = pixels.hasAlpha ? p[3] : 0xFF;
        } else {
          // Pixels are stored blue first, so red comes from the third byte. Bits outside the three
          // masks stay 0, and edited alpha is dropped.
          const uint32_t word = red.Encode(p[2]) | green.Encode(p[1]) | blue.Encode(p[0]);
          if (bits == 16) StoreLe16(row + 2 * x, uint16_t(word));
          else StoreLe32(row + 4 * x, word);
        }
      }
    }
  }

  const uint64_t total = uint64_t{BITMAP_FILE_HEADER_SIZE} + blockBytes + data.size();
  if (total > 0xFFFFFFFFu) return *problem = kBitmapTooLarge.c_str(), 0;
  out->assign(file, file + BITMAP_FILE_HEADER_SIZE);
  out->insert(out->end(), block.begin(), block.end());
  out->insert(out->end(), data.begin(), data.end());
  PutLe32(out, BF_SIZE, uint32_t(total));
  // The pixels follow the header block directly, so a gap that the original had before them is not
  // carried over.
  PutLe32(out, BF_OFF_BITS, BITMAP_FILE_HEADER_SIZE + blockBytes);
  uint8_t* newInfo = out->data() + BITMAP_FILE_HEADER_SIZE;
  StoreLe32(newInfo + BI_WIDTH, width);
  // A top-down bitmap stores its height negated: 2 rows become 0xFFFFFFFE.
  StoreLe32(newInfo + BI_HEIGHT, bottomUp ? rows : uint32_t(0) - rows);
  // Uncompressed images may leave the size at 0, and that choice is kept. Run-length data needs
  // the real byte count, as the reader refuses it with 0.
  const bool sized = header.sizeImage != 0 || header.compression == BI_RLE8 ||
                     header.compression == BI_RLE4;
  StoreLe32(newInfo + BI_SIZE_IMAGE, sized ? uint32_t(data.size()) : 0);
  return 1;
}

}  // namespace tova
