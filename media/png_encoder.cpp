#include "media/png_encoder.h"

#include <png.h>

#include <csetjmp>
#include <ctime>
#include <string>

#include "media/bitmap_reader.h"
#include "media/bitmap_writer.h"
#include "media/png_bands.h"
#include "platform/platform.h"
#include "runtime/memory.h"

namespace tova {
namespace {

// The latest moment a stamp may carry: the end of year 9999, which the
// RFC 1123 text still holds in four digits.
constexpr int64_t kLatestStamp = 253402300799;

// SOURCE_DATE_EPOCH (decimal seconds since 1970, the reproducible-builds
// convention) fixes the moment, so that two runs over the same input write
// the same bytes; a value that is not such a number is ignored.
bool SourceDateEpoch(int64_t* seconds) {
  std::string text;
  if (!platform::EnvironmentValue("SOURCE_DATE_EPOCH", &text) || text.empty()) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > kLatestStamp) return false;
  }
  *seconds = value;
  return true;
}

// The UTC calendar form of a moment, computed here: libpng's conversion
// goes through gmtime, whose one result buffer the workers would share.
png_time StampOf(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds > kLatestStamp) seconds = kLatestStamp;
  const int64_t days = seconds / 86400;
  const int64_t inDay = seconds % 86400;
  // Days since 1970-01-01 to a civil date, in 400-year eras from 0000-03-01.
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  png_time stamp{};
  stamp.year = static_cast<png_uint_16>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  stamp.month = static_cast<png_byte>(month);
  stamp.day = static_cast<png_byte>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  stamp.hour = static_cast<png_byte>(inDay / 3600);
  stamp.minute = static_cast<png_byte>(inDay / 60 % 60);
  stamp.second = static_cast<png_byte>(inDay % 60);
  return stamp;
}

int64_t SystemClock() {
  int64_t fixed = 0;
  if (SourceDateEpoch(&fixed)) return fixed;
  return static_cast<int64_t>(std::time(nullptr));
}

PngClock g_clock = SystemClock;

// Rows above this many bytes are written with filter None only (16 MiB: a
// row of 4 Mi RGBA pixels).
constexpr uint64_t PNG_FILTERED_ROW_LIMIT = uint64_t{16} << 20;

// libpng writes a chunk in three pieces (length, type and data, CRC) and an
// IDAT every 8 KiB; gathering them here makes one stream write per 64 KiB.
inline constexpr uint32_t PNG_OUTPUT_BUFFER_SIZE = 64 * 1024;

// libpng's I/O pointer: where the bytes go, whether anything failed, and the
// bytes not yet passed on.
struct PngWriteTarget {
  ByteStream* output;
  int failed;
  uint32_t buffered;
  uint8_t buffer[PNG_OUTPUT_BUFFER_SIZE];
};

// Passes the buffered bytes on to the stream; a short write sets the flag.
void DrainPngOutput(PngWriteTarget* target) {
  if (target->buffered && StreamWrite(target->output, target->buffer, target->buffered) != target->buffered)
    target->failed = 1;
  target->buffered = 0;
}

void BufferPngOutput(PngWriteTarget* target, const uint8_t* data, size_t length) {
  while (length > 0) {
    const uint32_t room = PNG_OUTPUT_BUFFER_SIZE - target->buffered;
    const uint32_t piece = length < room ? static_cast<uint32_t>(length) : room;
    MemCopy(target->buffer + target->buffered, data, piece);
    target->buffered += piece;
    data += piece;
    length -= piece;
    if (target->buffered == PNG_OUTPUT_BUFFER_SIZE) DrainPngOutput(target);
  }
}

void PngWriteData(png_structp png, png_bytep data, png_size_t length) {
  PngWriteTarget* target = static_cast<PngWriteTarget*>(png_get_io_ptr(png));
  if (!target) return;
  // No libpng error here: libpng runs to the end and the flag reports it.
  BufferPngOutput(target, data, length);
}

void BandOutput(void* sink, const uint8_t* data, size_t length) {
  BufferPngOutput(static_cast<PngWriteTarget*>(sink), data, length);
}

// The IEND chunk: no data, and its CRC.
constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

void PngFlushData(png_structp png) {
  PngWriteTarget* target = static_cast<PngWriteTarget*>(png_get_io_ptr(png));
  if (!target) return;
  DrainPngOutput(target);
  if (!StreamFlush(target->output)) target->failed = 1;
}

void PngRowWritten(png_structp, png_uint_32, int) {}

// The core never prints: libpng's texts are dropped (the caller words the
// failure), and an error goes straight to the error return, as libpng's
// default handler does after printing.
[[noreturn]] void PngSilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngSilentWarning(png_structp, png_const_charp) {}

// The common sequence of both writers. colourType is PNG_COLOR_TYPE_RGB,
// _RGB_ALPHA (rows blue-first) or _PALETTE (with the table and entry count).
int WritePng(ByteStream* output, uint8_t** rows, int32_t width, int32_t height, int bitDepth,
             int colourType, const uint8_t* colourTable, uint32_t entryCount, int level,
             ConversionPool* pool) {
  // Everything that the error return must see lives in volatile locals or in
  // the heap record.
  PngWriteTarget* volatile target = AllocRecord<PngWriteTarget>();
  if (!target) return 0;
  target->output = output;
  target->failed = 1;
  png_colorp volatile palette = nullptr;
  png_structp volatile png = nullptr;
  png_infop volatile info = nullptr;

  bool ready = true;
  const uint32_t maximum = uint32_t{1} << bitDepth;
  volatile const uint32_t entries = entryCount < maximum ? entryCount : maximum;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    palette = static_cast<png_colorp>(MemAlloc(entries * sizeof(png_color)));
    if (!palette) ready = false;
    for (uint32_t i = 0; ready && i < entries; ++i) {
      palette[i].red = colourTable[i * 4 + 2];
      palette[i].green = colourTable[i * 4 + 1];
      palette[i].blue = colourTable[i * 4];
    }
  }
  if (ready) png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngSilentError,
                                             PngSilentWarning);
  if (png) info = png_create_info_struct(png);
  if (png && info) {
    target->failed = 0;
    if (setjmp(png_jmpbuf(png))) {
      target->failed = 1;
    } else {
      png_set_write_status_fn(png, PngRowWritten);
      png_set_write_fn(png, target, PngWriteData, PngFlushData);
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
      // Pixel indices are not compared with the palette's entry count: a
      // bitmap whose biClrUsed names fewer colours than its pixels use is
      // still written (libpng would otherwise fail the image at its end).
      png_set_check_for_invalid_index(png, 0);
#endif
      // The PNG format's own limits (2^31 - 1 pixels each way) instead of
      // libpng's default of 1,000,000: the bitmap reader's memory rule has
      // already bounded the image by its own size.
      png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
      // Choosing among the filters costs libpng further row buffers; for rows
      // too wide for that to stay small beside the image, filter None alone.
      const uint64_t channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                : colourType == PNG_COLOR_TYPE_RGB     ? 3
                                                                       : 1;
      const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(width)} * channels * bitDepth + 7) / 8;
      const bool filter = rowBytes <= PNG_FILTERED_ROW_LIMIT;
      png_set_filter(png, PNG_FILTER_TYPE_BASE, filter ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
      const int zlibLevel = static_cast<unsigned>(level) <= 9 ? level : -1;
      png_set_compression_level(png, zlibLevel);
      png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                   bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                   PNG_FILTER_TYPE_BASE);
      if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, static_cast<int>(entries));

      png_time stamp = StampOf(g_clock());
      png_set_tIME(png, info, &stamp);
      char created[29] = {};
      png_convert_to_rfc1123_buffer(created, &stamp);
      char key[] = "Created Time";
      png_text text{};
      text.compression = PNG_TEXT_COMPRESSION_NONE;
      text.key = key;
      text.text = created;
      png_set_text(png, info, &text, 1);

      if (colourType != PNG_COLOR_TYPE_PALETTE) png_set_bgr(png);
      png_write_info(png, info);
      // A large image is made in bands on the pool: the same filtered rows
      // as libpng's, deflated in parts. libpng wrote everything before the
      // image data; the IDAT chunks and IEND follow here.
      const uint32_t rowCount = static_cast<uint32_t>(height);
      if (width > 0 && PngBanded(rowBytes, rowCount)) {
        const PngBandImage image{rows, rowCount, rowBytes,
                                 static_cast<uint32_t>((channels * bitDepth + 7) / 8),
                                 colourType != PNG_COLOR_TYPE_PALETTE, filter, zlibLevel};
        if (!WritePngBands(image, pool, BandOutput, target)) target->failed = 1;
        BufferPngOutput(target, kIend, sizeof kIend);
      } else {
        png_write_image(png, rows);
        png_write_end(png, info);
      }
    }
    // Also after a libpng error: what libpng wrote before it reaches the stream.
    DrainPngOutput(target);
  }
  MemFree(palette);
  png_structp pngStruct = png;
  png_infop infoStruct = info;
  if (pngStruct) png_destroy_write_struct(&pngStruct, infoStruct ? &infoStruct : nullptr);
  const int result = target->failed == 0;
  FreeRecord(static_cast<PngWriteTarget*>(target));
  return result;
}

// Compacts blue, green, red, x rows to blue, green, red in place.
void CompactRows(uint8_t** rows, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* d = rows[y];
    const uint8_t* s = rows[y];
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}

// The largest colour index of the picture's pixels (row padding excluded).
uint32_t LargestIndex(uint8_t* const* rows, uint32_t width, uint32_t height, uint32_t bits) {
  uint32_t largest = 0;
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = rows[y];
    for (uint32_t x = 0; x < width; ++x) {
      const uint64_t bit = uint64_t{x} * bits;
      const uint32_t index = (row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
      if (index > largest) largest = index;
    }
  }
  return largest;
}

}  // namespace

void SetPngClock(PngClock clock) { g_clock = clock ? clock : SystemClock; }

int WriteTrueColourPng(ByteStream* output, uint8_t** rows, int32_t width, int32_t height,
                       int alpha, int level, ConversionPool* pool) {
  if (!output || !rows || width < 0 || height < 0) return 0;
  return WritePng(output, rows, width, height, 8,
                  alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, nullptr, 0, level, pool);
}

int WritePalettePng(ByteStream* output, uint8_t** rows, int32_t width, int32_t height,
                    int bitDepth, const uint8_t* colourTable, uint32_t entryCount, int level,
                    ConversionPool* pool) {
  if (!output || !rows || width < 0 || height < 0) return 0;
  if (!colourTable || entryCount == 0 || (bitDepth != 1 && bitDepth != 4 && bitDepth != 8))
    return 0;
  return WritePng(output, rows, width, height, bitDepth, PNG_COLOR_TYPE_PALETTE, colourTable,
                  entryCount, level, pool);
}

int EncodeBitmapAsPng(ByteStream* output, const uint8_t* info, const uint8_t* pixels, int level,
                      ConversionPool* pool) {
  // A header without pixel data (zero width or height, run-length data
  // without biSizeImage) is refused before the row pointers are allocated.
  if (!output || !info || !pixels || BitmapPixelDataSize(info) == 0) return 0;
  const BitmapInfo source = ReadBitmapInfo(info);
  const uint32_t h = source.rows;
  uint8_t** rows = static_cast<uint8_t**>(MemAlloc(size_t{h} * sizeof(uint8_t*)));
  if (!rows) return 0;
  BitmapImage made{};
  int result = 0;
  if (source.bitCount <= 8) {
    if (ExpandRleBitmap(info, pixels, &made)) {
      if (made.data) {
        info = made.data + BITMAP_FILE_HEADER_SIZE;
        pixels = made.data + LoadLe32(made.data + BF_OFF_BITS);
      }
      const BitmapInfo bi = ReadBitmapInfo(info);
      const uint64_t stride = BitmapStride(bi.bitCount, bi.width);
      for (uint32_t i = 0; i < h; ++i) {
        const uint64_t row = bi.height > 0 ? h - 1 - i : i;
        rows[i] = const_cast<uint8_t*>(pixels + row * stride);
      }
      const uint32_t full = uint32_t{1} << bi.bitCount;
      uint32_t entries = (bi.clrUsed == 0 || bi.clrUsed > full) ? full : bi.clrUsed;
      const uint8_t* table = info + BITMAP_INFO_HEADER_SIZE;
      // A PLTE shorter than the indices in use makes an invalid PNG: the
      // table is padded with black up to the largest index.
      uint8_t padded[256 * 4];
      const uint32_t used = entries < full ? LargestIndex(rows, bi.width, h, bi.bitCount) + 1 : 0;
      if (used > entries) {
        MemCopy(padded, table, entries * 4);
        MemFill(padded + entries * 4, 0, (used - entries) * 4);
        table = padded;
        entries = used;
      }
      result = WritePalettePng(output, rows, static_cast<int32_t>(bi.width),
                               static_cast<int32_t>(h), bi.bitCount, table, entries, level, pool);
    }
  } else if (source.bitCount == 24) {
    // 24-bit rows are already the blue, green, red triples that widening to
    // 32 bits and compacting back would give: handed over as they are.
    const uint64_t stride = BitmapStride(24, source.width);
    for (uint32_t i = 0; i < h; ++i) {
      const uint64_t row = source.height > 0 ? h - 1 - i : i;
      rows[i] = const_cast<uint8_t*>(pixels + row * stride);
    }
    result = WriteTrueColourPng(output, rows, static_cast<int32_t>(source.width),
                                static_cast<int32_t>(h), 0, level, pool);
  } else if (ConvertBitmapTo32(info, pixels, &made)) {
    uint8_t* converted = made.data + BITMAP_HEADERS_SIZE;
    const uint64_t stride = uint64_t{source.width} * 4;
    for (uint32_t i = 0; i < h; ++i) rows[i] = converted + (h - 1 - i) * stride;
    const int alpha = BitmapHasAlpha(made.data + BITMAP_FILE_HEADER_SIZE, converted);
    if (!alpha) CompactRows(rows, source.width, h);
    result = WriteTrueColourPng(output, rows, static_cast<int32_t>(source.width),
                                static_cast<int32_t>(h), alpha, level, pool);
  }
  FreeBitmapImage(&made);
  MemFree(rows);
  return result;
}

int EncodePngImage(ByteStream* output, const uint8_t* image, uint32_t length, int level,
                   ConversionPool* pool) {
  if (!output) return 0;
  BitmapImage plain{};
  if (!MakePlainBitmapImage(image, length, &plain)) return 0;
  if (plain.data) {
    image = plain.data;
    length = plain.length;
  }
  const int result = EncodeBitmapAsPng(output, image + BITMAP_FILE_HEADER_SIZE,
                                       image + BitmapPixelOffset(image, length), level, pool);
  FreeBitmapImage(&plain);
  return result;
}

int EncodePngFromStream(ByteStream* output, ByteStream* input, uint32_t limit, int level,
                        ConversionPool* pool) {
  if (!output || !input || !IsBitmapStream(input, limit)) return 0;
  uint64_t size = 0, position = 0;
  if (!StreamSize(input, &size) || !StreamTell(input, &position)) return 0;
  BitmapImage image{};
  if (!LoadBitmapImage(input, limit, &image)) return 0;
  int result = EncodePngImage(output, image.data, image.length, level, pool);
  if (result) result = StreamSeek(input, static_cast<int64_t>(position), SEEK_FROM_START);
  FreeBitmapImage(&image);
  return result;
}

}  // namespace tova
