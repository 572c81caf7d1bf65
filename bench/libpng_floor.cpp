// libpng-floor [-l LEVEL] [-s] OUTDIR FILE.bmp...
//
// The floor for PNG conversion: each bitmap is read whole, its rows are
// handed to libpng by pointer straight from the file image (no conversion),
// with all five row filters and the given compression level: palette for
// 8-bit, RGB for 24-bit, RGBA for 32-bit (the corpus's 32-bit bitmaps all
// carry alpha), png_set_bgr for the true-colour kinds. -s fsyncs every
// output file, as the converter does. For experiments, -m sets zlib's
// memory level and -z its strategy (0 default, 1 filtered; by default both
// are libpng's: 8, and filtered when row filters are in use), and -n writes
// every row unfiltered.
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool ReadFile(const char* path, std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  data.resize(size > 0 ? static_cast<size_t>(size) : 0);
  bool ok = size > 0 && std::fread(data.data(), 1, data.size(), f) == data.size();
  std::fclose(f);
  return ok;
}

// zlib settings for experiments; -1 leaves libpng's choice.
int g_memLevel = -1;
int g_strategy = -1;
int g_filters = PNG_ALL_FILTERS;  // -n: PNG_FILTER_NONE only

// A bitmap ready for libpng: rows top first, straight into the file image.
struct Rows {
  int32_t width;
  uint32_t height;
  unsigned bits;
  std::vector<png_bytep> rows;
  std::vector<png_color> palette;
};

// libpng's part, apart so that nothing that the error return sees changes
// after setjmp.
bool EncodeRows(FILE* f, const Rows* r, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_filter(png, 0, g_filters);
  png_set_compression_level(png, level);
  if (g_memLevel >= 0) png_set_compression_mem_level(png, g_memLevel);
  if (g_strategy >= 0) png_set_compression_strategy(png, g_strategy);
  if (r->bits == 8) {
    png_set_IHDR(png, info, r->width, r->height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, r->palette.data(), static_cast<int>(r->palette.size()));
  } else {
    png_set_IHDR(png, info, r->width, r->height, 8, r->bits == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  png_write_info(png, info);
  if (r->bits != 8) png_set_bgr(png);
  png_write_image(png, const_cast<png_bytepp>(r->rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool Convert(const char* in, const std::string& out, int level, bool sync) {
  std::vector<uint8_t> file;
  if (!ReadFile(in, file) || file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  const uint8_t* info = &file[14];
  Rows r;
  const uint32_t offBits = Le32(&file[10]);
  r.width = static_cast<int32_t>(Le32(info + 4));
  const int32_t height = static_cast<int32_t>(Le32(info + 8));
  r.bits = Le16(info + 14);
  if (Le32(info) != 40 || Le32(info + 16) != 0 || (r.bits != 8 && r.bits != 24 && r.bits != 32) || r.width <= 0)
    return false;
  r.height = static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  const size_t stride = ((r.bits * static_cast<size_t>(r.width) + 31) >> 5) * 4;
  if (offBits > file.size() || stride * r.height > file.size() - offBits) return false;
  if (r.bits == 8) {
    const uint32_t declared = Le32(info + 32);
    r.palette.resize(declared == 0 || declared > 256 ? 256 : declared);
    if (54 + 4 * r.palette.size() > offBits) return false;
    for (size_t i = 0; i < r.palette.size(); ++i) {
      const uint8_t* e = &file[54 + 4 * i];
      r.palette[i] = {e[2], e[1], e[0]};
    }
  }
  r.rows.resize(r.height);
  for (uint32_t i = 0; i < r.height; ++i)
    r.rows[i] = &file[offBits + (height > 0 ? r.height - 1 - i : i) * stride];

  FILE* f = std::fopen(out.c_str(), "wbx");
  if (!f) return false;
  bool ok = EncodeRows(f, &r, level) && std::fflush(f) == 0 && (!sync || fsync(fileno(f)) == 0);
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  int level = 6;
  bool sync = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "-l") && i + 1 < argc) level = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "-s")) sync = true;
    else if (!std::strcmp(argv[i], "-m") && i + 1 < argc) g_memLevel = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "-z") && i + 1 < argc) g_strategy = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "-n")) g_filters = PNG_FILTER_NONE;
    else break;
  }
  if (argc - i < 2) {
    std::fprintf(stderr, "usage: libpng-floor [-l LEVEL] [-s] [-m MEMLEVEL] [-z STRATEGY] [-n] OUTDIR FILE.bmp...\n");
    return 2;
  }
  std::string outDir = argv[i++];
  int failures = 0;
  for (; i < argc; ++i) {
    std::string name = argv[i];
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    std::string out = outDir + "/" + (dot == std::string::npos ? base : base.substr(0, dot)) + ".png";
    if (!Convert(argv[i], out, level, sync)) {
      std::fprintf(stderr, "libpng-floor: cannot convert %s\n", argv[i]);
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
