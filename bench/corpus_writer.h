// Builders for the benchmark corpus: synthetic but realistic game data
// (bitmaps with gradients, shapes and noise, small PNG images, Ogg pages,
// PCM WAVE files, scripts and tables) and streaming writers for the PAK
// version 2 archive and the equivalent tar, which the in-memory builders of
// samples/sample_writer.h cannot hold at this size. PGA and CHR members are
// made with the sample writer library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// splitmix64: small, fast and fully deterministic across platforms.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  uint64_t state_;
};

void PutLe16(Bytes& b, uint32_t v);
void PutLe32(Bytes& b, uint32_t v);
void PutBe32(Bytes& b, uint32_t v);

enum class BitmapKind { Palette8, Rgb24, Rgba32 };
const char* BitmapKindName(BitmapKind kind);  // "pal", "rgb", "rgba"

// A picture in memory: 4 bytes per pixel (B, G, R, A) top row first, or one
// index byte per pixel with a 256-entry palette (B, G, R, 0) for Palette8.
struct Picture {
  int width = 0;
  int height = 0;
  BitmapKind kind = BitmapKind::Rgb24;
  std::vector<uint8_t> pixels;   // width * height * (kind == Palette8 ? 1 : 4)
  std::vector<uint8_t> palette;  // 1024 bytes for Palette8
};

// Gradient background, a few dozen shapes, fine noise; Rgba32 pictures are
// sprites (transparent surround, soft edges, half-transparent parts).
Picture MakePicture(BitmapKind kind, int width, int height, Rng& rng);

// A BMP file (BITMAPINFOHEADER, BI_RGB, bottom-up) of the picture: 8-bit
// with a 256-entry table, 24-bit, or 32-bit with the alpha in the fourth byte.
Bytes EncodeBmp(const Picture& picture);

// A PNG file of the picture (palette, RGB or RGBA) at the given level.
Bytes EncodePng(const Picture& picture, int level);

// Ogg pages ("OggS", version 0, segment tables, bodies) of about `size` bytes.
Bytes MakeOgg(size_t size, Rng& rng);
// RIFF WAVE, 16-bit PCM, 44.1 kHz stereo, a decaying tone with noise.
Bytes MakeWave(size_t size, Rng& rng);
// Script-like text (ASCII words, line ends) of about `size` bytes.
Bytes MakeScript(size_t size, Rng& rng);
// A binary table: records of small integers.
Bytes MakeTable(size_t size, Rng& rng);

// Writes a PAK version 2 archive: the names are fixed up front so the index
// can be reserved, then the entries are added in that order.
class PakV2Writer {
 public:
  PakV2Writer() = default;
  ~PakV2Writer();
  bool Open(const std::string& path, const std::vector<std::string>& names);
  bool Add(const Bytes& data);  // the next entry in name order
  bool Finish();                // writes the index; all entries must be added
  // offset and size of each added entry
  const std::vector<std::pair<uint32_t, uint32_t>>& Placement() const { return placement_; }

 private:
  FILE* file_ = nullptr;
  std::vector<std::string> names_;
  std::vector<std::pair<uint32_t, uint32_t>> placement_;
  uint64_t position_ = 0;
};

// Writes a ustar archive of regular files (parent directories are made by
// tar -x on its own).
class TarWriter {
 public:
  ~TarWriter();
  bool Open(const std::string& path);
  bool Add(const std::string& name, const Bytes& data);
  bool Finish();

 private:
  FILE* file_ = nullptr;
};

bool WriteWholeFile(const std::string& path, const Bytes& data);
bool MakeDirectories(const std::string& path);  // like mkdir -p

}  // namespace bench
