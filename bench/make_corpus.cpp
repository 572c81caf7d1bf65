// make-corpus OUTDIR SCALE
// make-corpus --big OUTDIR
//
// Writes the benchmark corpus into OUTDIR (deterministic, fixed seed):
//   game.pak        PAK version 2 archive in a game's proportions
//   game.tar        the same entries (names and bytes) as a ustar archive
//   game.manifest   one line per entry: offset size name
//   corpus.info     counts and sizes (key value per line) for the report
//   conv_pal.pak, conv_rgb.pak, conv_rgba.pak
//                   the archive's bitmaps of one kind each (8-bit palette,
//                   24-bit, 32-bit with alpha), for the conversion cases
//   bmp/pal/*.bmp, bmp/rgb/*.bmp, bmp/rgba/*.bmp
//                   the same bitmaps as separate files, for the other tools
// SCALE (for example 1, 0.5, 0.25) scales the number of entries of every
// category; entry i of a category is the same at every scale, and the
// largest bitmap (1920x1080, 32-bit) is present at every scale.
//
// --big writes OUTDIR/big.pak instead: one 4096x4096 32-bit bitmap with
// alpha (64 MiB) beside a few small members, to show that memory follows
// the largest entry, with its corpus.info.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/corpus_writer.h"
#include "samples/sample_writer.h"

using namespace bench;

namespace {

constexpr uint64_t kSeed = 0x70A5C0DEull;

uint64_t EntrySeed(const char* category, int index) {
  uint64_t h = kSeed;
  for (const char* p = category; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 0x100000001B3ull;
  return h ^ (static_cast<uint64_t>(index) * 0x9E3779B97F4A7C15ull);
}

struct Entry {
  std::string name;
  std::function<Bytes()> make;
  int bitmapKind = -1;  // BitmapKind as int for bitmap entries, else -1
};

// Screen sizes of the bitmaps: the proportions of a game of this era.
void PickScreenSize(Rng& rng, int index, int* w, int* h) {
  if (index == 0) {  // the largest entry of the archive, at every scale
    *w = 1920;
    *h = 1080;
    return;
  }
  int r = rng.Range(0, 9);
  if (r < 3) { *w = 640; *h = 480; }
  else if (r < 7) { *w = 800; *h = 600; }
  else if (r < 9) { *w = 1280; *h = 720; }
  else { *w = 1920; *h = 1080; }
}

int Scaled(int count, double scale) { return std::max(1, static_cast<int>(std::lround(count * scale))); }

std::string Numbered(const char* pattern, int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, i);
  return buf;
}

std::string BaseName(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::vector<Entry> PlanCorpus(double scale) {
  std::vector<Entry> entries;
  auto add = [&](const char* category, const char* pattern, int count, auto maker, int kind = -1) {
    for (int i = 0; i < Scaled(count, scale); ++i) {
      uint64_t seed = EntrySeed(category, i);
      entries.push_back({Numbered(pattern, i), [seed, i, maker]() {
                           Rng rng(seed);
                           return maker(rng, i);
                         },
                         kind});
    }
  };
  auto bitmap = [](BitmapKind kind) {
    return [kind](Rng& rng, int i) {
      int w, h;
      PickScreenSize(rng, i, &w, &h);
      if (kind == BitmapKind::Rgba32 && i == 0) { w = 1920; h = 1080; }
      return EncodeBmp(MakePicture(kind, w, h, rng));
    };
  };
  // Backgrounds and event pictures (24-bit), sprites and effects (32-bit
  // with alpha), maps and old UI sheets (8-bit palette).
  add("bg", "bg/bg%03d.bmp", 60, bitmap(BitmapKind::Rgb24), static_cast<int>(BitmapKind::Rgb24));
  add("ev", "ev/ev%03d.bmp", 40, bitmap(BitmapKind::Rgb24), static_cast<int>(BitmapKind::Rgb24));
  add("sp", "chara/sp%03d.bmp", 100, bitmap(BitmapKind::Rgba32), static_cast<int>(BitmapKind::Rgba32));
  add("map", "sys/map%03d.bmp", 100, bitmap(BitmapKind::Palette8), static_cast<int>(BitmapKind::Palette8));
  // Standing pictures as PGA, face sheets as CHR.
  add("pga", "chara/st%03d.pga", 24, [](Rng& rng, int) {
    Picture p = MakePicture(BitmapKind::Rgba32, rng.Range(400, 800), rng.Range(600, 1000), rng);
    return tova::samples::BuildPga(EncodePng(p, 6));  // the built-in key
  });
  add("chr", "chara/face%03d.chr", 24, [](Rng& rng, int) {
    Picture base = MakePicture(BitmapKind::Rgba32, rng.Range(200, 400), rng.Range(200, 400), rng);
    std::vector<tova::samples::ChrFrameSpec> frames;
    int n = rng.Range(6, 12);
    for (int f = 0; f < n; ++f) {
      int w = rng.Range(64, 128), h = rng.Range(64, 128);
      Picture part = MakePicture(BitmapKind::Rgba32, w, h, rng);
      frames.push_back({Numbered("f%02d", f), static_cast<uint16_t>(rng.Range(0, 200)),
                        static_cast<uint16_t>(rng.Range(0, 200)), static_cast<uint16_t>(w),
                        static_cast<uint16_t>(h), EncodePng(part, 6)});
    }
    return tova::samples::BuildChr(EncodePng(base, 6), frames);
  });
  // Many small members: UI parts, voices, music, sound effects, scripts, tables.
  add("ui", "sys/ui%04d.png", 1400, [](Rng& rng, int) {
    Picture p = MakePicture(BitmapKind::Rgba32, rng.Range(16, 256), rng.Range(16, 256), rng);
    return EncodePng(p, 6);
  });
  add("voice", "voice/v%05d.ogg", 900, [](Rng& rng, int) { return MakeOgg(rng.Range(12, 120) * 1024, rng); });
  add("bgm", "bgm/bgm%02d.ogg", 12, [](Rng& rng, int) { return MakeOgg(rng.Range(2048, 5120) * 1024, rng); });
  add("se", "se/se%04d.wav", 300, [](Rng& rng, int) { return MakeWave(rng.Range(8, 200) * 1024, rng); });
  add("script", "script/s%04d.txt", 160, [](Rng& rng, int) { return MakeScript(rng.Range(2, 60) * 1024, rng); });
  add("table", "data/t%03d.dat", 40, [](Rng& rng, int) { return MakeTable(rng.Range(1, 200) * 1024, rng); });
  return entries;
}

}  // namespace

static int WriteBigArchive(const std::string& out) {
  if (!MakeDirectories(out)) return 1;
  std::vector<std::string> names = {"script/s0000.txt", "ev/huge.bmp", "se/se0000.wav"};
  PakV2Writer pak;
  if (!pak.Open(out + "/big.pak", names)) return 1;
  Rng rng(EntrySeed("big", 0));
  Bytes huge = EncodeBmp(MakePicture(BitmapKind::Rgba32, 4096, 4096, rng));
  uint64_t total = 0;
  for (const Bytes& data : {MakeScript(20000, rng), huge, MakeWave(100000, rng)}) {
    if (!pak.Add(data)) return 1;
    total += data.size();
  }
  FILE* info = std::fopen((out + "/corpus.info").c_str(), "w");
  if (!pak.Finish() || !info) return 1;
  std::fprintf(info, "scale big\nentries 3\nbytes %" PRIu64 "\nlargest %zu\nlargest_name ev/huge.bmp\n", total,
               huge.size());
  return std::fclose(info) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--big") == 0) return WriteBigArchive(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-corpus OUTDIR SCALE\n       make-corpus --big OUTDIR\n");
    return 2;
  }
  std::string out = argv[1];
  double scale = std::atof(argv[2]);
  if (!(scale > 0 && scale <= 4)) {
    std::fprintf(stderr, "make-corpus: SCALE must be in (0, 4]\n");
    return 2;
  }
  std::vector<Entry> entries = PlanCorpus(scale);
  static const BitmapKind kKinds[] = {BitmapKind::Palette8, BitmapKind::Rgb24, BitmapKind::Rgba32};

  if (!MakeDirectories(out)) {
    std::fprintf(stderr, "make-corpus: cannot create %s\n", out.c_str());
    return 1;
  }
  std::vector<std::string> names;
  std::vector<std::string> kindNames[3];
  for (const Entry& e : entries) {
    names.push_back(e.name);
    if (e.bitmapKind >= 0) kindNames[e.bitmapKind].push_back(e.name);
  }
  PakV2Writer game;
  PakV2Writer conv[3];
  TarWriter tar;
  bool ok = game.Open(out + "/game.pak", names) && tar.Open(out + "/game.tar");
  for (int k = 0; k < 3; ++k) {
    ok = ok && conv[k].Open(out + "/conv_" + BitmapKindName(kKinds[k]) + ".pak", kindNames[k]);
    ok = ok && MakeDirectories(out + "/bmp/" + BitmapKindName(kKinds[k]));
  }
  if (!ok) {
    std::fprintf(stderr, "make-corpus: cannot create the output files in %s\n", out.c_str());
    return 1;
  }
  uint64_t total = 0, bitmapBytes[3] = {};
  size_t largest = 0;
  std::string largestName;
  for (const Entry& e : entries) {
    Bytes data = e.make();
    if (data.empty() || !game.Add(data) || !tar.Add(e.name, data)) {
      std::fprintf(stderr, "make-corpus: cannot write entry %s\n", e.name.c_str());
      return 1;
    }
    if (e.bitmapKind >= 0) {
      const char* kind = BitmapKindName(kKinds[e.bitmapKind]);
      std::string file = out + "/bmp/" + kind + "/" + BaseName(e.name);
      if (!conv[e.bitmapKind].Add(data) || !WriteWholeFile(file, data)) {
        std::fprintf(stderr, "make-corpus: cannot write %s\n", file.c_str());
        return 1;
      }
      bitmapBytes[e.bitmapKind] += data.size();
    }
    total += data.size();
    if (data.size() > largest) {
      largest = data.size();
      largestName = e.name;
    }
  }
  ok = game.Finish() && tar.Finish();
  for (PakV2Writer& c : conv) ok = c.Finish() && ok;
  FILE* manifest = std::fopen((out + "/game.manifest").c_str(), "w");
  if (!ok || !manifest) {
    std::fprintf(stderr, "make-corpus: cannot finish the archives\n");
    return 1;
  }
  for (size_t i = 0; i < entries.size(); ++i)
    std::fprintf(manifest, "%" PRIu32 " %" PRIu32 " %s\n", game.Placement()[i].first, game.Placement()[i].second,
                 entries[i].name.c_str());
  if (std::fclose(manifest) != 0) return 1;
  FILE* info = std::fopen((out + "/corpus.info").c_str(), "w");
  if (!info) return 1;
  std::fprintf(info, "scale %g\nentries %zu\nbytes %" PRIu64 "\nlargest %zu\nlargest_name %s\n", scale,
               entries.size(), total, largest, largestName.c_str());
  for (int k = 0; k < 3; ++k)
    std::fprintf(info, "bitmaps_%s %zu\nbitmap_bytes_%s %" PRIu64 "\n", BitmapKindName(kKinds[k]),
                 kindNames[k].size(), BitmapKindName(kKinds[k]), bitmapBytes[k]);
  if (std::fclose(info) != 0) return 1;
  std::printf("scale %g: %zu entries, %.1f MB of entry data; largest entry %s, %zu bytes\n", scale, entries.size(),
              total / 1e6, largestName.c_str(), largest);
  for (int k = 0; k < 3; ++k)
    std::printf("  %s bitmaps: %zu, %.1f MB\n", BitmapKindName(kKinds[k]), kindNames[k].size(),
                bitmapBytes[k] / 1e6);
  return 0;
}
