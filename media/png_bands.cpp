#include "media/png_bands.h"

#include <zlib.h>

#include "job/conversion_pool.h"
#include "runtime/memory.h"

namespace tova {
namespace {

// deflate's window: the filtered data a band is primed with.
constexpr uint64_t kWindow = 32 * 1024;
// IDAT chunks hold at most this much of the stream each.
constexpr size_t kChunkData = 256 * 1024;
// zlib counts its input in 32 bits: larger stretches go in pieces.
constexpr uint64_t kDeflatePiece = uint64_t{1} << 30;

enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// libpng's measure of a filtered row: the bytes taken as signed, summed by
// magnitude.
inline uint64_t Weight(uint8_t v) { return v < 128 ? v : 256 - v; }

struct Band {
  uint8_t* data;   // deflated
  size_t length;
  uint32_t adler;  // of this band's filtered bytes
  uint64_t filteredBytes;
  int ok;
};

struct BandRun {
  PoolSplit split;
  const PngBandImage* image;
  uint32_t rowsPerBand;
  Band* bands;
};

// Row y as the filters see it: red first where the rows are blue-first.
const uint8_t* PresentedRow(const PngBandImage& image, uint32_t y, uint8_t* scratch) {
  const uint8_t* row = image.rows[y];
  if (!image.swapBlueRed) return row;
  const uint32_t step = image.pixelBytes;
  for (uint64_t i = 0; i + step <= image.rowBytes; i += step) {
    scratch[i] = row[i + 2];
    scratch[i + 1] = row[i + 1];
    scratch[i + 2] = row[i];
    if (step == 4) scratch[i + 3] = row[i + 3];
  }
  return scratch;
}

// Each filter into `out` (filter byte first), given up once its weight
// passes `best`; the weight reached.
uint64_t SubRow(const uint8_t* row, uint64_t n, uint32_t bpp, uint8_t* out, uint64_t best) {
  out[0] = kSub;
  uint64_t sum = 0, i = 0;
  for (; i < bpp && i < n; ++i) sum += Weight(out[i + 1] = row[i]);
  for (; i < n; ++i) {
    sum += Weight(out[i + 1] = static_cast<uint8_t>(row[i] - row[i - bpp]));
    if (sum > best) break;
  }
  return sum;
}

uint64_t UpRow(const uint8_t* row, const uint8_t* prior, uint64_t n, uint8_t* out, uint64_t best) {
  out[0] = kUp;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) {
    sum += Weight(out[i + 1] = static_cast<uint8_t>(row[i] - prior[i]));
    if (sum > best) break;
  }
  return sum;
}

uint64_t AverageRow(const uint8_t* row, const uint8_t* prior, uint64_t n, uint32_t bpp,
                    uint8_t* out, uint64_t best) {
  out[0] = kAverage;
  uint64_t sum = 0, i = 0;
  for (; i < bpp && i < n; ++i) sum += Weight(out[i + 1] = static_cast<uint8_t>(row[i] - (prior[i] >> 1)));
  for (; i < n; ++i) {
    sum += Weight(out[i + 1] = static_cast<uint8_t>(row[i] - ((prior[i] + row[i - bpp]) >> 1)));
    if (sum > best) break;
  }
  return sum;
}

uint64_t PaethRow(const uint8_t* row, const uint8_t* prior, uint64_t n, uint32_t bpp, uint8_t* out,
                  uint64_t best) {
  out[0] = kPaeth;
  uint64_t sum = 0, i = 0;
  for (; i < bpp && i < n; ++i) sum += Weight(out[i + 1] = static_cast<uint8_t>(row[i] - prior[i]));
  for (; i < n; ++i) {
    const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
    const int p = b - c, q = a - c;
    const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
    const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
    sum += Weight(out[i + 1] = static_cast<uint8_t>(row[i] - predicted));
    if (sum > best) break;
  }
  return sum;
}

// Filters one row as libpng does with all five filters offered: the filter
// of least weight wins, the earlier one (None, Sub, Up, Average, Paeth) on a
// tie. `scratch` holds two rows of n + 1 bytes.
void FilterRow(const uint8_t* row, const uint8_t* prior, uint64_t n, uint32_t bpp, bool choose,
               uint8_t* out, uint8_t* scratch) {
  const uint8_t* chosen = nullptr;  // none: filter None
  if (choose) {
    uint64_t best = 0;
    for (uint64_t i = 0; i < n; ++i) best += Weight(row[i]);
    // Each trial goes to the scratch row that does not hold the best so far.
    auto trial = [&] { return chosen == scratch ? scratch + n + 1 : scratch; };
    auto keep = [&](uint64_t weight, uint8_t* written) {
      if (weight < best) best = weight, chosen = written;
    };
    uint8_t* t = trial();
    keep(SubRow(row, n, bpp, t, best), t);
    t = trial();
    keep(UpRow(row, prior, n, t, best), t);
    t = trial();
    keep(AverageRow(row, prior, n, bpp, t, best), t);
    t = trial();
    keep(PaethRow(row, prior, n, bpp, t, best), t);
  }
  if (chosen) {
    MemCopy(out, chosen, n + 1);
    return;
  }
  out[0] = kNone;
  MemCopy(out + 1, row, n);
}

// Feeds `length` bytes to deflate with `flush` after the last of them,
// growing the band's output as needed. 0 on failure.
int DeflateInto(z_stream* z, Band* band, size_t* capacity, const uint8_t* data, uint64_t length,
                int flush) {
  for (;;) {
    const uint64_t piece = length < kDeflatePiece ? length : kDeflatePiece;
    z->next_in = const_cast<uint8_t*>(data);
    z->avail_in = static_cast<uInt>(piece);
    const bool last = piece == length;
    for (;;) {
      if (band->length == *capacity) {
        const size_t grown = *capacity * 2;
        uint8_t* larger = static_cast<uint8_t*>(MemRealloc(band->data, grown));
        if (!larger) return 0;
        band->data = larger;
        *capacity = grown;
      }
      const size_t room = *capacity - band->length;
      z->next_out = band->data + band->length;
      z->avail_out = static_cast<uInt>(room < kDeflatePiece ? room : kDeflatePiece);
      const uInt before = z->avail_out;
      const int status = deflate(z, last ? flush : Z_NO_FLUSH);
      band->length += before - z->avail_out;
      if (status == Z_STREAM_ERROR) return 0;
      if (last && flush == Z_FINISH ? status == Z_STREAM_END
                                    : z->avail_in == 0 && z->avail_out != 0)
        break;
    }
    data += piece;
    length -= piece;
    if (last) return 1;
  }
}

void MakeBand(PoolSplit* split, uint32_t index) {
  BandRun* run = reinterpret_cast<BandRun*>(split);
  const PngBandImage& image = *run->image;
  Band* band = &run->bands[index];
  const uint64_t n = image.rowBytes;
  const uint64_t stride = n + 1;
  const uint32_t first = index * run->rowsPerBand;
  const uint32_t end = image.height - first < run->rowsPerBand ? image.height : first + run->rowsPerBand;
  // The rows before the band whose filtered bytes prime its window.
  uint32_t from = first;
  while (from > 0 && uint64_t{first - from} * stride < kWindow) --from;
  const uint64_t primed = uint64_t{first - from} * stride;
  band->filteredBytes = uint64_t{end - first} * stride;

  uint8_t* filtered = static_cast<uint8_t*>(MemAlloc(primed + band->filteredBytes));
  // Two presented rows (this one and the one above), the zero row above the
  // image (libpng's first prior row), two trial rows.
  uint8_t* scratch = static_cast<uint8_t*>(MemAlloc(5 * stride));
  size_t capacity = static_cast<size_t>(band->filteredBytes / 2 + 1024);
  band->data = static_cast<uint8_t*>(MemAlloc(capacity));
  if (!filtered || !scratch || !band->data) {
    MemFree(filtered);
    MemFree(scratch);
    return;
  }
  uint8_t* presented[2] = {scratch, scratch + stride};
  uint8_t* zeroRow = scratch + 2 * stride;
  uint8_t* trials = scratch + 3 * stride;
  MemFill(zeroRow, 0, stride);
  const uint8_t* prior = from > 0 ? PresentedRow(image, from - 1, presented[1]) : zeroRow;
  for (uint32_t y = from; y < end; ++y) {
    const uint8_t* row = PresentedRow(image, y, presented[(y - from) & 1]);
    FilterRow(row, prior, n, image.pixelBytes, image.filter,
              filtered + uint64_t{y - from} * stride, trials);
    prior = row;
  }

  z_stream z{};
  const int strategy = image.filter ? Z_FILTERED : Z_DEFAULT_STRATEGY;
  int ok = deflateInit2(&z, image.level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
  if (ok) {
    if (primed && image.level != 0) {
      const uint64_t window = primed < kWindow ? primed : kWindow;
      ok = deflateSetDictionary(&z, filtered + primed - window, static_cast<uInt>(window)) == Z_OK;
    }
    const bool last = end == image.height;
    ok = ok && DeflateInto(&z, band, &capacity, filtered + primed, band->filteredBytes,
                           last ? Z_FINISH : Z_SYNC_FLUSH);
    deflateEnd(&z);
  }
  uLong adler = adler32(0, nullptr, 0);
  for (uint64_t at = 0; ok && at < band->filteredBytes; at += kDeflatePiece) {
    const uint64_t left = band->filteredBytes - at;
    adler = adler32(adler, filtered + primed + at,
                    static_cast<uInt>(left < kDeflatePiece ? left : kDeflatePiece));
  }
  band->adler = static_cast<uint32_t>(adler);
  band->ok = ok;
  MemFree(filtered);
  MemFree(scratch);
}

// Writes the stream as IDAT chunks of at most kChunkData bytes.
struct ChunkWriter {
  PngBandSink sink;
  void* target;
  uint8_t* buffer;  // kChunkData bytes
  size_t used;
};

void StoreBe32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

void EmitChunk(ChunkWriter* w) {
  if (w->used == 0) return;
  uint8_t head[8];
  StoreBe32(head, static_cast<uint32_t>(w->used));
  MemCopy(head + 4, "IDAT", 4);
  uLong crc = crc32(0, head + 4, 4);
  crc = crc32(crc, w->buffer, static_cast<uInt>(w->used));
  uint8_t tail[4];
  StoreBe32(tail, static_cast<uint32_t>(crc));
  w->sink(w->target, head, 8);
  w->sink(w->target, w->buffer, w->used);
  w->sink(w->target, tail, 4);
  w->used = 0;
}

void Put(ChunkWriter* w, const uint8_t* data, size_t length) {
  while (length > 0) {
    const size_t room = kChunkData - w->used;
    const size_t piece = length < room ? length : room;
    MemCopy(w->buffer + w->used, data, piece);
    w->used += piece;
    data += piece;
    length -= piece;
    if (w->used == kChunkData) EmitChunk(w);
  }
}

}  // namespace

uint64_t PngBandCount(uint64_t rowBytes, uint32_t height) {
  const uint64_t stride = rowBytes + 1;
  const uint64_t rows = stride >= PNG_BAND_BYTES ? 1 : PNG_BAND_BYTES / stride;
  return (height + rows - 1) / rows;
}

bool PngBanded(uint64_t rowBytes, uint32_t height) {
  return rowBytes + 1 <= PNG_BANDED_ROW_LIMIT && PngBandCount(rowBytes, height) >= PNG_LEAST_BANDS;
}

int WritePngBands(const PngBandImage& image, ConversionPool* pool, PngBandSink sink, void* target) {
  const uint64_t count = PngBandCount(image.rowBytes, image.height);
  if (count == 0 || count > 0xFFFFFFFFu || !image.rows || !sink) return 0;
  const uint64_t stride = image.rowBytes + 1;
  BandRun run{};
  run.image = &image;
  run.rowsPerBand = static_cast<uint32_t>(stride >= PNG_BAND_BYTES ? 1 : PNG_BAND_BYTES / stride);
  run.bands = static_cast<Band*>(MemAlloc(static_cast<size_t>(count) * sizeof(Band)));
  ChunkWriter writer{sink, target, static_cast<uint8_t*>(MemAlloc(kChunkData)), 0};
  if (!run.bands || !writer.buffer) {
    MemFree(run.bands);
    MemFree(writer.buffer);
    return 0;
  }
  MemFill(run.bands, 0, static_cast<size_t>(count) * sizeof(Band));
  run.split.part = MakeBand;
  run.split.parts = static_cast<uint32_t>(count);
  RunSplit(pool, &run.split);

  int ok = 1;
  for (uint64_t i = 0; i < count; ++i) ok = ok && run.bands[i].ok;
  if (ok) {
    // The zlib header of a 32 KiB window, with the level's hint as zlib
    // itself would give it.
    const int level = image.level < 0 || image.level > 9 ? Z_DEFAULT_COMPRESSION : image.level;
    const int effective = level == Z_DEFAULT_COMPRESSION ? 6 : level;
    const unsigned hint = effective < 2 ? 0 : effective < 6 ? 1 : effective == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (hint << 6);
    header += 31 - header % 31;
    const uint8_t zlibHeader[2] = {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
    Put(&writer, zlibHeader, 2);
    uLong adler = adler32(0, nullptr, 0);
    for (uint64_t i = 0; i < count; ++i) {
      Put(&writer, run.bands[i].data, run.bands[i].length);
      // The combination depends on the length modulo Adler-32's base only,
      // so any length fits zlib's offset type, which is 32-bit on Windows.
      adler = adler32_combine(adler, run.bands[i].adler,
                              static_cast<z_off_t>(run.bands[i].filteredBytes % 65521));
    }
    uint8_t trailer[4];
    StoreBe32(trailer, static_cast<uint32_t>(adler));
    Put(&writer, trailer, 4);
    EmitChunk(&writer);
  }
  for (uint64_t i = 0; i < count; ++i) MemFree(run.bands[i].data);
  MemFree(run.bands);
  MemFree(writer.buffer);
  return ok;
}

}  // namespace tova
