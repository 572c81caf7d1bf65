// Fuzz target: bitmap reading and output. The stream test, loading, run-length
// expansion, conversion to 32 bits, the alpha tests, BMP writing and PNG
// encoding into a memory sink, from the stream and from the image in memory.
// What the writers claim to have written must be a bitmap the reader accepts
// and a PNG that libpng decodes to the bitmap's size and, for true colour,
// both hold the bitmap's pixels.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/bitmap_reader.h"
#include "media/bitmap_writer.h"
#include "media/png_encoder.h"
#include "media/sniffing.h"

namespace {

using namespace tova;

// Encoded output is bounded by the input (at most 64 KiB) times a small
// factor, or by the 64 MiB of rows that sparse run-length data may expand
// to; the sink's capacity only guards against a runaway writer.
constexpr uint32_t kSinkCapacity = 256u << 20;

// Sparse run-length data of a few bytes may declare tens of millions of
// pixels, which the writers handle like any other image but which would take
// seconds under the sanitizers: the outputs are made for images of up to
// 1 Mi pixels (every plain image of a 64 KiB input is smaller).
bool WorthWriting(const BitmapInfo& header) {
  return uint64_t{header.width} * header.rows <= (uint64_t{1} << 20);
}

uint64_t Position(ByteStream* stream) {
  uint64_t position = ~uint64_t{0};
  FUZZ_CHECK(StreamTell(stream, &position));
  return position;
}

// A written PNG must be well formed and decode to the bitmap's dimensions.
void CheckPng(const std::vector<uint8_t>& png, uint32_t width, uint32_t rows) {
  FUZZ_CHECK(IsPngBlock(png.data(), static_cast<uint32_t>(png.size())));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  FUZZ_CHECK(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  FUZZ_CHECK(image.width == width && image.height == rows);
  // Decoding the rows too would cost a full image per input; the header is
  // what the encoder chose from the bitmap.
  png_image_free(&image);
}

// A true-colour PNG must hold the pixels of the bitmap's 32-bit form, top
// row first, with its fourth bytes as alpha when it has an alpha channel.
void CheckTrueColourPixels(const std::vector<uint8_t>& png, const uint8_t* info,
                           const uint8_t* pixels) {
  BitmapImage converted{};
  if (!ConvertBitmapTo32(info, pixels, &converted)) return;
  const BitmapInfo header = ReadBitmapInfo(converted.data + BITMAP_FILE_HEADER_SIZE);
  const uint8_t* rows = converted.data + BitmapPixelOffset(converted.data, converted.length);
  const int alpha = BitmapHasAlpha(converted.data + BITMAP_FILE_HEADER_SIZE, rows);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  FUZZ_CHECK(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
  FUZZ_CHECK(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  const size_t stride = size_t{header.width} * 4;
  for (uint32_t y = 0; y < header.rows; ++y) {
    const uint8_t* want = rows + (header.rows - 1 - y) * stride;  // bottom-up
    const uint8_t* got = decoded.data() + y * stride;
    for (uint32_t x = 0; x < header.width; ++x) {
      FUZZ_CHECK(got[4 * x] == want[4 * x] && got[4 * x + 1] == want[4 * x + 1] &&
                 got[4 * x + 2] == want[4 * x + 2]);
      FUZZ_CHECK(got[4 * x + 3] == (alpha ? want[4 * x + 3] : 0xFF));
    }
  }
  FreeBitmapImage(&converted);
}

// A written true-colour BMP must hold the same pixels as its source: blue,
// green and red everywhere, and the fourth bytes when the source has alpha.
void CheckSamePixels(const std::vector<uint8_t>& bmp, const uint8_t* info, const uint8_t* pixels) {
  BitmapImage source{}, written{};
  if (ConvertBitmapTo32(info, pixels, &source)) {
    const uint8_t* writtenInfo = bmp.data() + BITMAP_FILE_HEADER_SIZE;
    const uint32_t offset = BitmapPixelOffset(bmp.data(), static_cast<uint32_t>(bmp.size()));
    FUZZ_CHECK(ConvertBitmapTo32(writtenInfo, bmp.data() + offset, &written));
    FUZZ_CHECK(written.length == source.length);
    const uint8_t* a = source.data + BITMAP_HEADERS_SIZE;
    const uint8_t* b = written.data + BITMAP_HEADERS_SIZE;
    const int alpha = BitmapHasAlpha(source.data + BITMAP_FILE_HEADER_SIZE, a);
    for (uint32_t i = 0; i + 4 <= source.length - BITMAP_HEADERS_SIZE; i += 4) {
      FUZZ_CHECK(a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2]);
      if (alpha) FUZZ_CHECK(a[i + 3] == b[i + 3]);
    }
  }
  FreeBitmapImage(&source);
  FreeBitmapImage(&written);
}

// The colour index of pixel x in a row of 1, 4 or 8 bits (high bits first).
uint32_t IndexAt(const uint8_t* row, uint32_t bits, uint32_t x) {
  const uint64_t bit = uint64_t{x} * bits;
  const uint32_t shift = 8 - bits - static_cast<uint32_t>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

// A palette bitmap's picture as colour indices, top row first; run-length
// data is expanded first. Empty when it does not decode.
std::vector<uint32_t> PaletteIndices(const uint8_t* info, const uint8_t* pixels) {
  BitmapImage expanded{};
  if (!ExpandRleBitmap(info, pixels, &expanded)) return {};
  if (expanded.data) {
    info = expanded.data + BITMAP_FILE_HEADER_SIZE;
    pixels = expanded.data + BitmapPixelOffset(expanded.data, expanded.length);
  }
  const BitmapInfo header = ReadBitmapInfo(info);
  const uint64_t stride = BitmapStride(header.bitCount, header.width);
  std::vector<uint32_t> indices;
  indices.reserve(uint64_t{header.width} * header.rows);
  for (uint32_t y = 0; y < header.rows; ++y) {
    const uint32_t row = header.height > 0 ? header.rows - 1 - y : y;
    for (uint32_t x = 0; x < header.width; ++x) {
      indices.push_back(IndexAt(pixels + row * stride, header.bitCount, x));
    }
  }
  FreeBitmapImage(&expanded);
  return indices;
}

// A written palette BMP shows the same picture in the same colours.
void CheckSamePalettePicture(const std::vector<uint8_t>& bmp, const uint8_t* info,
                             const uint8_t* pixels) {
  const std::vector<uint32_t> source = PaletteIndices(info, pixels);
  if (source.empty()) return;
  const uint8_t* writtenInfo = bmp.data() + BITMAP_FILE_HEADER_SIZE;
  const uint32_t offset = BitmapPixelOffset(bmp.data(), static_cast<uint32_t>(bmp.size()));
  FUZZ_CHECK(PaletteIndices(writtenInfo, bmp.data() + offset) == source);
  // Every colour that the picture uses is in the written table unchanged.
  const uint32_t sourceTable = (BitmapHeaderSize(info) - BITMAP_INFO_HEADER_SIZE) / 4;
  const uint32_t writtenTable = (BitmapHeaderSize(writtenInfo) - BITMAP_INFO_HEADER_SIZE) / 4;
  for (uint32_t index : source) {
    if (index >= sourceTable) continue;
    FUZZ_CHECK(index < writtenTable);
    FUZZ_CHECK(std::equal(info + BITMAP_INFO_HEADER_SIZE + 4 * index,
                          info + BITMAP_INFO_HEADER_SIZE + 4 * index + 3,
                          writtenInfo + BITMAP_INFO_HEADER_SIZE + 4 * index));
  }
}

// A palette PNG must show the bitmap's picture in its colours (checked when
// every index names an entry of the colour table).
void CheckPalettePng(const std::vector<uint8_t>& png, const uint8_t* info, const uint8_t* pixels) {
  const std::vector<uint32_t> indices = PaletteIndices(info, pixels);
  if (indices.empty()) return;
  const BitmapInfo header = ReadBitmapInfo(info);
  const uint32_t full = 1u << header.bitCount;
  const uint32_t entries = header.clrUsed == 0 || header.clrUsed > full ? full : header.clrUsed;
  const uint32_t table = (BitmapHeaderSize(info) - BITMAP_INFO_HEADER_SIZE) / 4;
  for (uint32_t index : indices) {
    if (index >= entries || index >= table) return;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  FUZZ_CHECK(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
  FUZZ_CHECK(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  FUZZ_CHECK(decoded.size() == indices.size() * 3);
  const uint8_t* colours = info + BITMAP_INFO_HEADER_SIZE;
  for (size_t i = 0; i < indices.size(); ++i) {
    FUZZ_CHECK(std::equal(colours + 4 * indices[i], colours + 4 * indices[i] + 3,
                          decoded.data() + 3 * i));
  }
}

void CheckWrittenBitmap(const std::vector<uint8_t>& bmp, uint32_t width, uint32_t rows) {
  FUZZ_CHECK(IsBitmapImage(bmp.data(), static_cast<uint32_t>(bmp.size())));
  const BitmapInfo info = ReadBitmapInfo(bmp.data() + BITMAP_FILE_HEADER_SIZE);
  FUZZ_CHECK(info.width == width && info.rows == rows && info.height > 0);
  FUZZ_CHECK(info.compression == BI_RGB || info.compression == BI_BITFIELDS);
}

void ExerciseImage(const uint8_t* image, uint32_t length, int level) {
  const uint32_t rawOffset = BitmapPixelOffset(image, length);
  FUZZ_CHECK(rawOffset >= BITMAP_FILE_HEADER_SIZE + BITMAP_CORE_HEADER_SIZE && rawOffset <= length);
  // The operations on (info header, pixels) pairs take the plain form; the
  // complete-image operations below take the image as it is.
  BitmapImage plainCopy{};
  FUZZ_CHECK(MakePlainBitmapImage(image, length, &plainCopy));
  const uint8_t* plainImage = plainCopy.data ? plainCopy.data : image;
  const uint32_t plainLength = plainCopy.data ? plainCopy.length : length;
  FUZZ_CHECK(IsBitmapImage(plainImage, plainLength));
  const uint8_t* info = plainImage + BITMAP_FILE_HEADER_SIZE;
  FUZZ_CHECK(LoadLe32(info) == BITMAP_INFO_HEADER_SIZE);
  const BitmapInfo header = ReadBitmapInfo(info);
  const uint32_t offset = BitmapPixelOffset(plainImage, plainLength);
  FUZZ_CHECK(offset >= BITMAP_HEADERS_SIZE && offset <= plainLength);
  const uint8_t* pixels = plainImage + offset;

  BitmapImage expanded{};
  if (ExpandRleBitmap(info, pixels, &expanded) && expanded.data) {
    FUZZ_CHECK(IsBitmapImage(expanded.data, expanded.length));
    const BitmapInfo plain = ReadBitmapInfo(expanded.data + BITMAP_FILE_HEADER_SIZE);
    FUZZ_CHECK(plain.compression == BI_RGB && plain.width == header.width);
  }
  FreeBitmapImage(&expanded);

  if (header.bitCount >= 16) {
    BitmapImage converted{};
    if (ConvertBitmapTo32(info, pixels, &converted)) {
      FUZZ_CHECK(IsBitmapImage(converted.data, converted.length));
      BitmapHasAlpha(converted.data + BITMAP_FILE_HEADER_SIZE,
                     converted.data + BitmapPixelOffset(converted.data, converted.length));
    }
    FreeBitmapImage(&converted);
  }
  BitmapHasAlpha(info, pixels);
  BitmapImageHasAlpha(image, length);

  if (!WorthWriting(header)) {
    FreeBitmapImage(&plainCopy);
    return;
  }
  ByteStream* bmp = fuzz::CreateMemorySink(kSinkCapacity);
  if (WriteBitmapImage(bmp, image, length)) {
    CheckWrittenBitmap(fuzz::MemorySinkBytes(bmp), header.width, header.rows);
    if (header.bitCount >= 16) CheckSamePixels(fuzz::MemorySinkBytes(bmp), info, pixels);
    if (header.bitCount <= 8 && uint64_t{header.width} * header.rows <= (1u << 16)) {
      CheckSamePalettePicture(fuzz::MemorySinkBytes(bmp), info, pixels);
    }
  }
  StreamDestroy(bmp);
  ByteStream* png = fuzz::CreateMemorySink(kSinkCapacity);
  if (EncodePngImage(png, image, length, level)) {
    CheckPng(fuzz::MemorySinkBytes(png), header.width, header.rows);
    // Decoding costs a full image: only for images of up to 64 Ki pixels.
    if (uint64_t{header.width} * header.rows <= (1u << 16)) {
      if (header.bitCount >= 16) CheckTrueColourPixels(fuzz::MemorySinkBytes(png), info, pixels);
      if (header.bitCount <= 8) CheckPalettePng(fuzz::MemorySinkBytes(png), info, pixels);
    }
  }
  StreamDestroy(png);
  FreeBitmapImage(&plainCopy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SlowestInputTimer timer(data, size);
  fuzz::InputCopy input(data, size);
  const int level = static_cast<int>(size % 2);  // stored and fast deflate

  // The complete image in memory.
  if (IsBitmapImage(input.data(), input.size())) ExerciseImage(input.data(), input.size(), level);

  // The same bytes as a stream, as file output meets them.
  ByteStream* stream = CreateMemoryStream(input.data(), input.size(), STREAM_READ);
  FUZZ_CHECK(stream != nullptr);
  uint32_t bitCount = 0;
  const BitmapRefusal refusal = ExplainBitmapStream(stream, STREAM_NO_LIMIT, &bitCount);
  FUZZ_CHECK(Position(stream) == 0);
  if (IsBitmapStream(stream, STREAM_NO_LIMIT)) {
    FUZZ_CHECK(refusal == BitmapRefusal::None);  // an accepted bitmap has nothing to explain
    FUZZ_CHECK(Position(stream) == 0);
    BitmapImage loaded{};
    FUZZ_CHECK(LoadBitmapImage(stream, STREAM_NO_LIMIT, &loaded));
    FUZZ_CHECK(IsBitmapImage(loaded.data, loaded.length));
    const BitmapInfo header = ReadBitmapInfo(loaded.data + BITMAP_FILE_HEADER_SIZE);
    // Only a rebuilt header grows: to 40 bytes, 4-byte table entries (a
    // short OS/2 table filled up to the full one), masks; and 16-bit pixels
    // with an alpha mask, widened to 32-bit words.
    const uint64_t widened =
        header.bitCount == 32 ? BITMAP_HEADERS_SIZE + uint64_t{header.width} * 4 * header.rows : 0;
    FUZZ_CHECK(loaded.length <= input.size() + BITMAP_INFO_HEADER_SIZE + 1024 + 12 ||
               loaded.length <= widened);
    ExerciseImage(loaded.data, loaded.length, level);
    FreeBitmapImage(&loaded);
    FUZZ_CHECK(StreamSeek(stream, 0, SEEK_FROM_START));

    StreamBitmapHasAlpha(stream, STREAM_NO_LIMIT);
    FUZZ_CHECK(Position(stream) == 0);
    if (!WorthWriting(header)) {
      StreamDestroy(stream);
      return 0;
    }

    ByteStream* bmp = fuzz::CreateMemorySink(kSinkCapacity);
    if (WriteBitmapFromStream(bmp, stream, STREAM_NO_LIMIT)) {
      FUZZ_CHECK(Position(stream) == 0);
      CheckWrittenBitmap(fuzz::MemorySinkBytes(bmp), header.width, header.rows);
    }
    StreamDestroy(bmp);
    FUZZ_CHECK(StreamSeek(stream, 0, SEEK_FROM_START));

    ByteStream* png = fuzz::CreateMemorySink(kSinkCapacity);
    if (EncodePngFromStream(png, stream, STREAM_NO_LIMIT, level)) {
      FUZZ_CHECK(Position(stream) == 0);
      CheckPng(fuzz::MemorySinkBytes(png), header.width, header.rows);
    }
    StreamDestroy(png);
  }
  StreamDestroy(stream);
  return 0;
}
