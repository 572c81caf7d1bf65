/*
 * Makes benchmark data in memory and writes it out: pictures, audio, text and tables on one side,
 * PAK, tar and plain files on the other. MakePicture paints the pixels that EncodeBmp and
 * EncodePng turn into file images, while the other Make functions append straight to a byte
 * vector. Random choices come from the Rng passed by reference, so adding, dropping or reordering
 * a draw changes everything made after it from the same generator. Both archive writers expect a
 * successful Open, then one Add per entry, then Finish, and hold a FILE that Finish or the
 * destructor closes.
 */
#include "bench/corpus_writer.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace bench {

// Only the low 16 bits of v are kept; the casts drop the rest.
void PutLe16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBe32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

const char* BitmapKindName(BitmapKind kind) {
  switch (kind) {
    case BitmapKind::Palette8: return "pal";
    case BitmapKind::Rgb24: return "rgb";
    case BitmapKind::Rgba32: return "rgba";
  }
  // Reached only by a value outside the three enumerators.
  return "?";
}

namespace {

// Components are int, not bytes, because the gradients need negative differences such as c1.r -
// c0.r.
struct Colour {
  int r, g, b;
};

// A braced list is evaluated left to right, so red, green and blue take their draws in a fixed
// order.
Colour RandomColour(Rng& rng) { return {rng.Range(0, 255), rng.Range(0, 255), rng.Range(0, 255)}; }

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A shape: axis-aligned rectangle or ellipse with a linear gradient of its
// own, blended over what is there with the given opacity (0-256).
struct Shape {
  bool ellipse;
  // Half-open box: x1 and y1 are one past the last pixel. It may reach beyond the picture.
  int x0, y0, x1, y1;
  // c0 is the colour at the top edge, c1 the one approached at the bottom.
  Colour c0, c1;
  int opacity;
  int alpha;  // for sprites: the alpha the shape leaves behind
};

// Sizes scale with the picture but have a floor for tiny ones: a width of 300 gives shapes 7 to
// 100 wide. The range of x0 and y0 keeps the centre within the picture, so up to about half of a
// shape can hang over an edge. One shape in four is translucent, and one in three gets an alpha
// below 255.
Shape RandomShape(Rng& rng, int width, int height) {
  Shape s{};
  s.ellipse = rng.Range(0, 1) == 1;
  int w = rng.Range(std::max(4, width / 40), std::max(8, width / 3));
  int h = rng.Range(std::max(4, height / 40), std::max(8, height / 3));
  s.x0 = rng.Range(-w / 2, width - w / 2);
  s.y0 = rng.Range(-h / 2, height - h / 2);
  s.x1 = s.x0 + w;
  s.y1 = s.y0 + h;
  s.c0 = RandomColour(rng);
  s.c1 = RandomColour(rng);
  s.opacity = rng.Range(0, 3) == 0 ? rng.Range(64, 200) : 256;
  s.alpha = rng.Range(0, 2) == 0 ? rng.Range(80, 220) : 255;
  return s;
}

// Calls fn(x, y, t) for the shape's pixels that lie inside the picture, row by row, so that fn can
// index the pixels without checks of its own. t runs from 0 at the shape's top to at most 255.
template <typename Fn>
void ForEachShapePixel(const Shape& s, int width, int height, Fn fn) {
  int x0 = std::max(0, s.x0), x1 = std::min(width, s.x1);
  int y0 = std::max(0, s.y0), y1 = std::min(height, s.y1);
  double cx = (s.x0 + s.x1) * 0.5, cy = (s.y0 + s.y1) * 0.5;
  double rx = (s.x1 - s.x0) * 0.5, ry = (s.y1 - s.y0) * 0.5;
  int span = std::max(1, s.y1 - s.y0);
  for (int y = y0; y < y1; ++y) {
    // Measured from the unclipped top, so a shape cut off by the picture's edge shows the matching
    // part of its gradient. With a span of 100, row 50 gives 128.
    int t = (y - s.y0) * 256 / span;  // vertical gradient inside the shape
    int xa = x0, xb = x1;
    if (s.ellipse) {
      double dy = (y + 0.5 - cy) / ry;
      double q = 1.0 - dy * dy;
      if (q <= 0) continue;
      // Half the ellipse's width at this row, from the ellipse equation solved for x, so no test
      // per pixel is needed.
      double half = rx * std::sqrt(q);
      xa = std::max(x0, static_cast<int>(cx - half));
      xb = std::min(x1, static_cast<int>(cx + half));
    }
    for (int x = xa; x < xb; ++x) fn(x, y, t);
  }
}

void PaintTrueColour(Picture& p, Rng& rng) {
  const int w = p.width, h = p.height;
  Colour c0 = RandomColour(rng), c1 = RandomColour(rng);
  double angle = rng.Unit() * 6.283185307;
  double dx = std::cos(angle), dy = std::sin(angle);
  // Length of the picture's projection on the gradient direction. Together with base, which moves
  // the smallest projection to 0, it maps the picture to t from 0 to 256. For dx = -1, dy = 0 and
  // w = 100, both are 100: x = 0 gives 256 and x = 99 gives 2.
  double extent = std::abs(dx) * w + std::abs(dy) * h;
  double base = (dx < 0 ? -dx * w : 0) + (dy < 0 ? -dy * h : 0);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &p.pixels[static_cast<size_t>(y) * w * 4];
    for (int x = 0; x < w; ++x) {
      int t = static_cast<int>((x * dx + y * dy + base) / extent * 256.0);
      row[4 * x + 0] = Clamp8(c0.b + (c1.b - c0.b) * t / 256);
      row[4 * x + 1] = Clamp8(c0.g + (c1.g - c0.g) * t / 256);
      row[4 * x + 2] = Clamp8(c0.r + (c1.r - c0.r) * t / 256);
      row[4 * x + 3] = 255;
    }
  }
  int shapes = rng.Range(20, 60);
  for (int i = 0; i < shapes; ++i) {
    Shape s = RandomShape(rng, w, h);
    // The shapes change colour only; the alpha set to 255 above stays as it is.
    ForEachShapePixel(s, w, h, [&](int x, int y, int t) {
      uint8_t* px = &p.pixels[(static_cast<size_t>(y) * w + x) * 4];
      int b = s.c0.b + (s.c1.b - s.c0.b) * t / 256;
      int g = s.c0.g + (s.c1.g - s.c0.g) * t / 256;
      int r = s.c0.r + (s.c1.r - s.c0.r) * t / 256;
      // The weights add up to 256, so the shift by 8 restores the scale: 100 under 200 at opacity
      // 128 gives 150. An opacity of 256 replaces the old value exactly.
      px[0] = static_cast<uint8_t>((px[0] * (256 - s.opacity) + b * s.opacity) >> 8);
      px[1] = static_cast<uint8_t>((px[1] * (256 - s.opacity) + g * s.opacity) >> 8);
      px[2] = static_cast<uint8_t>((px[2] * (256 - s.opacity) + r * s.opacity) >> 8);
    });
  }
  // Fine noise, as in painted or photographed artwork.
  static const int kAmplitudes[] = {1, 2, 2, 3, 4, 6};
  int a = kAmplitudes[rng.Range(0, 5)];
  // Number of values from -a to a: an amplitude of 3 gives 7 remainders, 0 to 6, which become -3
  // to 3 once a is subtracted.
  int span = 2 * a + 1;
  size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    // One draw serves all three channels, 16 bits each.
    uint64_t bits = rng.Next();
    uint8_t* px = &p.pixels[i * 4];
    px[0] = Clamp8(px[0] + static_cast<int>((bits & 0xFFFF) % span) - a);
    px[1] = Clamp8(px[1] + static_cast<int>(((bits >> 16) & 0xFFFF) % span) - a);
    px[2] = Clamp8(px[2] + static_cast<int>(((bits >> 32) & 0xFFFF) % span) - a);
  }
}

// Sprites: a body of overlapping soft-edged ellipses on a transparent
// surround, a few half-transparent effect shapes. Transparent pixels are
// 0, 0, 0, 0 as a paint program leaves them.
void CutSprite(Picture& p, Rng& rng) {
  const int w = p.width, h = p.height;
  // The alpha is built apart from the pixels and applied at the end, since blobs and effects must
  // see the alpha laid down so far and not the 255 left by PaintTrueColour.
  std::vector<uint8_t> alpha(static_cast<size_t>(w) * h, 0);
  bool overlay = rng.Range(0, 3) == 0;  // full-frame effect layer
  if (overlay) {
    // Fades downwards with a ripple of 0 to 6 across. As y * 255 / h stays below 255, no pixel
    // reaches 0 and the last loop clears nothing in this case.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) alpha[static_cast<size_t>(y) * w + x] = Clamp8(255 - y * 255 / h + (x % 7));
  } else {
    int blobs = rng.Range(3, 8);
    for (int i = 0; i < blobs; ++i) {
      double cx = w * (0.3 + 0.4 * rng.Unit()), cy = h * (0.2 + 0.6 * rng.Unit());
      double rx = w * (0.08 + 0.22 * rng.Unit()), ry = h * (0.1 + 0.3 * rng.Unit());
      const double edge = 6.0;
      int x0 = std::max(0, static_cast<int>(cx - rx - edge)), x1 = std::min(w, static_cast<int>(cx + rx + edge));
      int y0 = std::max(0, static_cast<int>(cy - ry - edge)), y1 = std::min(h, static_cast<int>(cy + ry + edge));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          double ex = (x - cx) / rx, ey = (y - cy) / ry;
          // The normalised distance from the outline, scaled by the smaller radius: negative
          // inside the ellipse, positive outside.
          double d = (std::sqrt(ex * ex + ey * ey) - 1.0) * std::min(rx, ry);  // ~pixels outside
          // Ramps from 0 at the outline to 255 at 6 pixels inside; d = -3 gives 127. A blob whose
          // smaller radius is under 6 never becomes fully opaque.
          int a = d <= -edge ? 255 : (d >= 0 ? 0 : static_cast<int>(-d / edge * 255));
          uint8_t& dst = alpha[static_cast<size_t>(y) * w + x];
          // Keeping the larger value joins overlapping blobs without a soft seam where one's edge
          // crosses another's body.
          if (a > dst) dst = static_cast<uint8_t>(a);
        }
      }
    }
  }
  int effects = rng.Range(2, 6);
  for (int i = 0; i < effects; ++i) {
    Shape s = RandomShape(rng, w, h);
    // Effects fill the surround and the faint edges but leave the body alone. The halved alpha is
    // 40 to 127, always below 128, so a later effect overwrites an earlier one where they overlap.
    // The shape's colours are not used; the painted background shows through.
    ForEachShapePixel(s, w, h, [&](int x, int y, int) {
      uint8_t& dst = alpha[static_cast<size_t>(y) * w + x];
      if (dst < 128) dst = static_cast<uint8_t>(s.alpha / 2);
    });
  }
  size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* px = &p.pixels[i * 4];
    // Clearing the colour too turns the surround into long runs of zeros. Elsewhere the colour
    // stays as painted, not multiplied by alpha.
    if (alpha[i] == 0) {
      px[0] = px[1] = px[2] = px[3] = 0;
    } else {
      px[3] = alpha[i];
    }
  }
}

// Hue and shade are kept in separate planes until the end, when each pair becomes the palette
// index hue * 32 + shade. The shapes replace what is below them, as their opacity has no meaning
// for indices.
void PaintPalette(Picture& p, Rng& rng) {
  const int w = p.width, h = p.height;
  // Eight hue ramps of 32 shades each.
  p.palette.assign(1024, 0);
  for (int hue = 0; hue < 8; ++hue) {
    Colour dark = RandomColour(rng), light = RandomColour(rng);
    for (int s = 0; s < 32; ++s) {
      uint8_t* e = &p.palette[(hue * 32 + s) * 4];
      // Dividing by 31, not 32, makes the last shade exactly the light colour. The fourth byte of
      // the entry keeps its 0.
      e[0] = Clamp8(dark.b + (light.b - dark.b) * s / 31);
      e[1] = Clamp8(dark.g + (light.g - dark.g) * s / 31);
      e[2] = Clamp8(dark.r + (light.r - dark.r) * s / 31);
    }
  }
  std::vector<uint8_t> hue(static_cast<size_t>(w) * h), shade(static_cast<size_t>(w) * h);
  int h0 = rng.Range(0, 7), h1 = rng.Range(0, 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      // Splits the background along the diagonal from the top right to the bottom left corner,
      // with one hue on each side.
      hue[i] = static_cast<uint8_t>(x * h + y * w < w * h ? h0 : h1);
      shade[i] = static_cast<uint8_t>((x + y) * 31 / (w + h));
    }
  int shapes = rng.Range(20, 60);
  for (int k = 0; k < shapes; ++k) {
    Shape s = RandomShape(rng, w, h);
    // One hue for the whole shape; its gradient runs through the shades of that ramp only.
    int sh = rng.Range(0, 7);
    ForEachShapePixel(s, w, h, [&](int x, int y, int t) {
      size_t i = static_cast<size_t>(y) * w + x;
      hue[i] = static_cast<uint8_t>(sh);
      shade[i] = static_cast<uint8_t>(t * 31 / 256);
    });
  }
  // Dither noise of one shade, as a colour-reducing converter leaves it.
  size_t n = static_cast<size_t>(w) * h;
  // One draw covers 16 pixels, at four bits for each.
  for (size_t i = 0; i < n; i += 16) {
    uint64_t bits = rng.Next();
    for (size_t j = i; j < std::min(n, i + 16); ++j, bits >>= 4) {
      // The two low bits give an offset of -1, 0, 1 or 2.
      int s = shade[j] + static_cast<int>(bits & 3) - 1;
      // Keeps the pixel in its own ramp. Without this, shade 31 plus 1 would land on the darkest
      // shade of the next hue, and for hue 7 the index 256 would wrap to 0.
      s = s < 0 ? 0 : (s > 31 ? 31 : s);
      p.pixels[j] = static_cast<uint8_t>(hue[j] * 32 + s);
    }
  }
}

}  // namespace

Picture MakePicture(BitmapKind kind, int width, int height, Rng& rng) {
  Picture p;
  p.width = width;
  p.height = height;
  p.kind = kind;
  if (kind == BitmapKind::Palette8) {
    p.pixels.assign(static_cast<size_t>(width) * height, 0);
    PaintPalette(p, rng);
  } else {
    p.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    PaintTrueColour(p, rng);
    // Must follow PaintTrueColour, because it only sets alpha and clears transparent pixels; the
    // sprite's colours are already there.
    if (kind == BitmapKind::Rgba32) CutSprite(p, rng);
  }
  return p;
}

Bytes EncodeBmp(const Picture& p) {
  int bits = p.kind == BitmapKind::Palette8 ? 8 : (p.kind == BitmapKind::Rgb24 ? 24 : 32);
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and give a stride
  // of 16.
  uint32_t stride = ((static_cast<uint32_t>(bits) * p.width + 31) >> 5) * 4;
  uint32_t table = p.kind == BitmapKind::Palette8 ? 1024 : 0;
  // 14 bytes of file header and 40 of info header come before the colour table.
  uint32_t offBits = 54 + table;
  uint32_t dataSize = stride * p.height;
  Bytes b;
  b.reserve(offBits + dataSize);
  b.push_back('B');
  b.push_back('M');
  PutLe32(b, offBits + dataSize);
  PutLe32(b, 0);
  PutLe32(b, offBits);
  PutLe32(b, 40);
  PutLe32(b, static_cast<uint32_t>(p.width));
  PutLe32(b, static_cast<uint32_t>(p.height));  // bottom-up
  PutLe16(b, 1);
  PutLe16(b, static_cast<uint32_t>(bits));
  PutLe32(b, 0);  // BI_RGB
  PutLe32(b, dataSize);
  // Resolution in pixels per metre, about 72 dpi, across and then down.
  PutLe32(b, 2835);
  PutLe32(b, 2835);
  // Zero colours used means the full table for the bit depth, which matches the 256 entries
  // written for 8 bits.
  PutLe32(b, 0);
  PutLe32(b, 0);
  if (table) b.insert(b.end(), p.palette.begin(), p.palette.end());
  size_t rowStart = b.size();
  // The zero fill also supplies the padding at the end of each row, which the copies below leave
  // untouched.
  b.resize(rowStart + dataSize, 0);
  for (int y = 0; y < p.height; ++y) {
    // The picture is stored top row first, so row 0 goes to the last stride.
    uint8_t* dst = &b[rowStart + static_cast<size_t>(p.height - 1 - y) * stride];
    if (bits == 8) {
      std::memcpy(dst, &p.pixels[static_cast<size_t>(y) * p.width], p.width);
    } else {
      const uint8_t* src = &p.pixels[static_cast<size_t>(y) * p.width * 4];
      if (bits == 32) {
        std::memcpy(dst, src, static_cast<size_t>(p.width) * 4);
      } else {
        for (int x = 0; x < p.width; ++x) {
          dst[3 * x] = src[4 * x];
          dst[3 * x + 1] = src[4 * x + 1];
          dst[3 * x + 2] = src[4 * x + 2];
        }
      }
    }
  }
  return b;
}

namespace {
// libpng's write callback: the io pointer is the vector given to png_set_write_fn, and each piece
// is appended to it.
void PngToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing is buffered here, but a callback is still needed: given null, libpng would use its stdio
// default, which takes the io pointer for a FILE.
void PngNoFlush(png_structp) {}
}  // namespace

Bytes EncodePng(const Picture& p, int level) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(p.height);
  std::vector<uint8_t> packed;
  // libpng reports an error by jumping back to this point; the caller then gets an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngToVector, PngNoFlush);
  png_set_compression_level(png, level);
  if (p.kind == BitmapKind::Palette8) {
    png_color plte[256];
    for (int i = 0; i < 256; ++i) {
      // Palette entries are stored B, G, R, while png_color wants R, G, B.
      plte[i].red = p.palette[i * 4 + 2];
      plte[i].green = p.palette[i * 4 + 1];
      plte[i].blue = p.palette[i * 4];
    }
    png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, plte, 256);
    // Indices need no conversion, so the rows point straight into the picture. The cast only
    // satisfies libpng's non-const row type.
    for (int y = 0; y < p.height; ++y) rows[y] = const_cast<png_bytep>(&p.pixels[static_cast<size_t>(y) * p.width]);
  } else {
    bool alpha = p.kind == BitmapKind::Rgba32;
    png_set_IHDR(png, info, p.width, p.height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    int channels = alpha ? 4 : 3;
    packed.resize(static_cast<size_t>(p.width) * p.height * channels);
    for (size_t i = 0, n = static_cast<size_t>(p.width) * p.height; i < n; ++i) {
      packed[i * channels + 0] = p.pixels[i * 4 + 2];
      packed[i * channels + 1] = p.pixels[i * 4 + 1];
      packed[i * channels + 2] = p.pixels[i * 4 + 0];
      if (alpha) packed[i * channels + 3] = p.pixels[i * 4 + 3];
    }
    // The pointers refer to packed, so it must not be resized from here until the image is
    // written.
    for (int y = 0; y < p.height; ++y) rows[y] = &packed[static_cast<size_t>(y) * p.width * channels];
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Adds whole pages until size is reached, so the result can overshoot by up to a page: at most 27
// header bytes, 32 lacing values and 8159 body bytes. A size of 0 gives an empty vector.
Bytes MakeOgg(size_t size, Rng& rng) {
  Bytes b;
  b.reserve(size + 8192);
  uint32_t sequence = 0;
  uint64_t granule = 0;
  const uint32_t serial = static_cast<uint32_t>(rng.Next());
  while (b.size() < size) {
    int segments = rng.Range(8, 32);
    std::vector<uint8_t> lacing(segments);
    size_t body = 0;
    for (int i = 0; i < segments; ++i) {
      // A lacing value of 255 says that the packet goes on, a smaller one ends it, so each page
      // holds exactly one packet. With 8 segments and a last value of 100 the body is 7 * 255 +
      // 100 = 1885 bytes.
      lacing[i] = static_cast<uint8_t>(i + 1 == segments ? rng.Range(0, 254) : 255);
      body += lacing[i];
    }
    b.insert(b.end(), {'O', 'g', 'g', 'S', 0});
    // Flag 2 marks the first page of the stream.
    b.push_back(sequence == 0 ? 2 : 0);
    granule += body * 4;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(granule >> (8 * i)));
    PutLe32(b, serial);
    PutLe32(b, sequence++);
    PutLe32(b, static_cast<uint32_t>(rng.Next()));  // checksum, not verified by readers
    b.push_back(static_cast<uint8_t>(segments));
    b.insert(b.end(), lacing.begin(), lacing.end());
    // Compressed audio: close to random bytes.
    for (size_t i = 0; i < body; i += 8) {
      // One draw yields eight body bytes, lowest first; the inner bound cuts the last draw off at
      // the end of the body.
      uint64_t bits = rng.Next();
      for (size_t j = i; j < std::min(body, i + 8); ++j, bits >>= 8) b.push_back(static_cast<uint8_t>(bits));
    }
  }
  return b;
}

Bytes MakeWave(size_t size, Rng& rng) {
  // A frame is two 16-bit samples, 4 bytes. The size is rounded down to whole frames, with at
  // least 16, and the 44-byte header comes on top: 1001 gives 250 frames and a file of 1044 bytes.
  uint32_t frames = static_cast<uint32_t>(std::max<size_t>(size, 64) / 4);
  Bytes b;
  b.reserve(44 + frames * 4);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8 bytes of tag and length: 44 - 8 = 36 plus the samples.
  PutLe32(b, 36 + frames * 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe32(b, 16);
  PutLe16(b, 1);       // PCM
  PutLe16(b, 2);       // stereo
  PutLe32(b, 44100);
  PutLe32(b, 44100 * 4);
  PutLe16(b, 4);
  PutLe16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  PutLe32(b, frames * 4);
  double freq = 110.0 + 880.0 * rng.Unit();
  // Scaled to the length, so the tone falls to 1/e after 5 to 25 percent of the file, however long
  // it is.
  double decay = 1.0 / (frames * (0.2 + 0.8 * rng.Unit()));
  for (uint32_t i = 0; i < frames; ++i) {
    double env = std::exp(-static_cast<double>(i) * decay * 4.0);
    double s = std::sin(i * freq * 6.283185307 / 44100.0) * env * 20000.0;
    uint64_t bits = rng.Next();
    // The tone peaks at 20000 and the noise adds -128 to 127, so the sum fits in 16 bits without
    // clamping. The right channel is the same tone at 80 percent with noise from the next byte of
    // the draw.
    int l = static_cast<int>(s) + static_cast<int>(bits & 255) - 128;
    int r = static_cast<int>(s * 0.8) + static_cast<int>((bits >> 8) & 255) - 128;
    PutLe16(b, static_cast<uint16_t>(static_cast<int16_t>(l)));
    PutLe16(b, static_cast<uint16_t>(static_cast<int16_t>(r)));
  }
  return b;
}

Bytes MakeScript(size_t size, Rng& rng) {
  static const char* kWords[] = {"@bg", "@chr", "@voice", "@se", "@wait", "tova", "rune", "the", "sword",
                                 "forest", "morning", "said", "and", "she", "looked", "at", "sky", "window",
                                 "castle", "night", "we", "must", "go", "now", "quiet", "light", "@bgm", "@fade"};
  Bytes b;
  b.reserve(size + 64);
  while (b.size() < size) {
    int words = rng.Range(2, 12);
    for (int i = 0; i < words; ++i) {
      const char* w = kWords[rng.Range(0, static_cast<int>(sizeof kWords / sizeof *kWords) - 1)];
      b.insert(b.end(), w, w + std::strlen(w));
      // About one word in five is followed by a number, like the argument of a command.
      if (rng.Range(0, 4) == 0) {
        char num[16];
        int n = std::snprintf(num, sizeof num, " %d", rng.Range(0, 999));
        b.insert(b.end(), num, num + n);
      }
      // The last word gets the carriage return in place of a space; with the line feed after the
      // loop, lines end in CR LF.
      b.push_back(i + 1 == words ? '\r' : ' ');
    }
    b.push_back('\n');
  }
  return b;
}

// Records are 16 bytes and never cut, so a size of 20 gives 32 bytes. The ids count up from 0.
Bytes MakeTable(size_t size, Rng& rng) {
  Bytes b;
  b.reserve(size + 16);
  uint32_t id = 0;
  while (b.size() < size) {
    PutLe32(b, id++);
    PutLe16(b, static_cast<uint32_t>(rng.Range(0, 100)));
    PutLe16(b, static_cast<uint32_t>(rng.Range(0, 9999)));
    PutLe32(b, static_cast<uint32_t>(rng.Range(0, 3)) << 8);
    PutLe32(b, static_cast<uint32_t>(rng.Next()));
  }
  return b;
}

// Closes the file if Finish did not; the index is then never written.
PakV2Writer::~PakV2Writer() {
  if (file_) std::fclose(file_);
}

bool PakV2Writer::Open(const std::string& path, const std::vector<std::string>& names) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  names_ = names;
  // The fixed part of the index: 6 signature bytes and a 4-byte count. Each name then adds its own
  // length and 9 bytes: one for the length, 4 for the offset, 4 for the size. Names of 5 and 7
  // bytes put the first entry at 38. The seek leaves this room free for Finish.
  position_ = 10;
  for (const std::string& n : names_) position_ += 9 + n.size();
  return fseeko(file_, static_cast<off_t>(position_), SEEK_SET) == 0;
}

bool PakV2Writer::Add(const Bytes& data) {
  // Refuses an entry beyond the names given to Open, or one that would end past what the 32-bit
  // offsets can address.
  if (placement_.size() >= names_.size() || position_ + data.size() > 0xFFFFFFFFull) return false;
  placement_.emplace_back(static_cast<uint32_t>(position_), static_cast<uint32_t>(data.size()));
  position_ += data.size();
  return std::fwrite(data.data(), 1, data.size(), file_) == data.size();
}

bool PakV2Writer::Finish() {
  // On this return the file stays open and the destructor closes it.
  if (!file_ || placement_.size() != names_.size()) return false;
  Bytes index{0x00, 'P', 'A', 'C', 'K', '2'};
  PutLe32(index, static_cast<uint32_t>(names_.size()));
  for (size_t i = 0; i < names_.size(); ++i) {
    // The length takes one byte, so names must not exceed 255 bytes.
    index.push_back(static_cast<uint8_t>(names_[i].size()));
    // Names are stored with all bits inverted: 'a', 0x61, becomes 0x9E.
    for (char c : names_[i]) index.push_back(static_cast<uint8_t>(~static_cast<uint8_t>(c)));
    PutLe32(index, placement_[i].first);
    PutLe32(index, placement_[i].second);
  }
  // The index must come out exactly as long as the room counted in Open, or it would overlap the
  // first entry or leave a gap.
  bool ok = fseeko(file_, 0, SEEK_SET) == 0 && std::fwrite(index.data(), 1, index.size(), file_) == index.size();
  // fclose stands first so that it runs even after a failed write; it can also report errors from
  // flushing buffered data.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

TarWriter::~TarWriter() {
  if (file_) std::fclose(file_);
}

bool TarWriter::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr;
}

bool TarWriter::Add(const std::string& name, const Bytes& data) {
  // The name field has 100 bytes; the limit keeps a zero after the name.
  if (name.size() >= 100) return false;
  char h[512] = {};
  std::memcpy(h, name.data(), name.size());
  std::snprintf(h + 100, 8, "%07o", 0644);
  std::snprintf(h + 108, 8, "%07o", 0);
  std::snprintf(h + 116, 8, "%07o", 0);
  // Numbers are octal text. Eleven digits hold sizes up to 8 GiB less one byte.
  std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
  std::snprintf(h + 136, 12, "%011o", 1700000000u);  // fixed time: deterministic archive
  h[156] = '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The checksum is defined over the header with its own field read as spaces, so this must come
  // before the sum and the digits after it.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  h[155] = ' ';
  if (std::fwrite(h, 1, 512, file_) != 512) return false;
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) return false;
  static const char kZeros[512] = {};
  // Entries fill whole 512-byte blocks: 1000 bytes need 24 of padding. The outer remainder turns
  // 512 into 0 when the data already fits.
  size_t pad = (512 - data.size() % 512) % 512;
  return std::fwrite(kZeros, 1, pad, file_) == pad;
}

// Two zero blocks mark the end of the archive. Clearing file_ keeps the destructor from closing it
// again.
bool TarWriter::Finish() {
  static const char kZeros[1024] = {};
  bool ok = std::fwrite(kZeros, 1, 1024, file_) == 1024;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

bool WriteWholeFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Closes on either outcome, and counts a failed close as a failed write because buffered data
  // may only reach the file then.
  return std::fclose(f) == 0 && ok;
}

bool MakeDirectories(const std::string& path) {
  // Starting at 1 keeps a leading slash from giving an empty first part. For "a/b" this makes "a"
  // and then "a/b"; an empty path makes nothing and succeeds.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace bench
