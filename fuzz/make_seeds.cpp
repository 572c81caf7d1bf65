// Writes the seed corpora of the fuzz targets into DIR/<target>/, made with
// the sample writer: small well-formed files of every kind that a target
// reads, so that the fuzzer starts past the magic numbers and checks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "samples/sample_writer.h"

namespace {

namespace fs = std::filesystem;
using tova::samples::Bytes;
using tova::samples::BmpKind;
using tova::samples::MakeBmp;
using tova::samples::MakePng;

bool ok = true;

void Write(const fs::path& directory, const std::string& name, const Bytes& bytes) {
  fs::create_directories(directory);
  std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (directory / name).c_str());
    ok = false;
  }
}

// The bitmap with biHeight negated: the same rows read top-down.
Bytes TopDown(Bytes bmp) {
  const uint32_t height = bmp[22] | (bmp[23] << 8) | (bmp[24] << 16) | (uint32_t{bmp[25]} << 24);
  const uint32_t negated = 0u - height;
  for (int i = 0; i < 4; ++i) bmp[22 + i] = static_cast<uint8_t>(negated >> (8 * i));
  return bmp;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tova::samples;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];

  const std::vector<std::pair<const char*, Bytes>> bitmaps = {
      {"palette8.bmp", MakeBmp(BmpKind::Palette8, 7, 5)},
      {"rle8.bmp", MakeBmp(BmpKind::Rle8, 10, 6)},
      {"palette4.bmp", MakeBmp(BmpKind::Palette4, 9, 3)},
      {"rgb16.bmp", MakeBmp(BmpKind::Rgb16, 5, 4)},
      {"rgb24.bmp", MakeBmp(BmpKind::Rgb24, 3, 3)},
      {"rgb32.bmp", MakeBmp(BmpKind::Rgb32, 4, 2)},
      {"rgba32.bmp", MakeBmp(BmpKind::Rgba32, 4, 4)},
      {"rgb24-top-down.bmp", TopDown(MakeBmp(BmpKind::Rgb24, 3, 2))},
      {"palette8-1x1.bmp", MakeBmp(BmpKind::Palette8, 1, 1)},
      {"os2-core8.bmp", MakeBmp(BmpKind::Os2Core8, 5, 3)},
      {"os2-palette4.bmp", MakeBmp(BmpKind::Os2Palette4, 5, 3)},
      {"os2-short24.bmp", MakeBmp(BmpKind::Os2Short24, 3, 2)},
      {"v2-565.bmp", MakeBmp(BmpKind::Rgb565V2, 4, 3)},
      {"v3-argb.bmp", MakeBmp(BmpKind::ArgbV3, 3, 3)},
      {"v4-masks.bmp", MakeBmp(BmpKind::Masks101011V4, 3, 2)},
      {"v5-argb.bmp", MakeBmp(BmpKind::ArgbV5, 4, 2)},
  };
  const Bytes png = MakePng(6, 4, false, 1);
  const Bytes pngAlpha = MakePng(5, 3, true, 2);

  // Game formats: the sample set plus small archives of each member kind.
  const fs::path pak = root / "fuzz_pak";
  Write(pak, "sample-v1.pak", BuildPakV1(SamplePakV1Members()));
  Write(pak, "sample-v2.pak", BuildPakV2(SamplePakV2Members(), 0x02));
  Write(pak, "mixed-v1.pak",
        BuildPakV1({{"a/image.png", png},
                    {"b.bmp", bitmaps[1].second},
                    {"c.pga", BuildPga(pngAlpha, true)},
                    {"d.chr", BuildChr(png, {{"f", 1, 2, 3, 4, pngAlpha}})},
                    {"", {'x'}},
                    {"zero", {}},
                    {"e.ogg", MakeOgg(1)},
                    {"f.wav", MakeWave(40)}}));
  Write(pak, "mixed-v2.pak",
        BuildPakV2({{"nested.pak", BuildPakV1({{"inner", {'i'}}})},
                    {"x.bmp", bitmaps[4].second},
                    {"", pngAlpha}}));

  const fs::path pga = root / "fuzz_pga";
  Write(pga, "sample.pga", SamplePga());
  Write(pga, "small.pga", BuildPga(png));
  Write(pga, "small-no-iend.pga", BuildPga(pngAlpha, true));
  const uint8_t otherKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Write(pga, "other-key.pga", BuildPgaWithKey(png, otherKey));

  const fs::path chr = root / "fuzz_chr";
  Write(chr, "sample.chr", SampleChr());
  Write(chr, "base-only.chr", BuildChr(png, {}));
  Write(chr, "frames.chr",
        BuildChr(pngAlpha, {{"a", 0, 0, 1, 1, png}, {"", 0xFFFF, 1, 2, 3, pngAlpha}}, true));

  const fs::path bitmap = root / "fuzz_bitmap";
  for (const auto& [name, bytes] : bitmaps) Write(bitmap, name, bytes);

  const fs::path sniffers = root / "fuzz_sniffers";
  Write(sniffers, "image.png", png);
  Write(sniffers, "alpha.png", pngAlpha);
  Write(sniffers, "sound.ogg", MakeOgg(2));
  Write(sniffers, "sound.wav", MakeWave(64));
  Write(sniffers, "image.bmp", bitmaps[4].second);
  Write(sniffers, "rle8.bmp", bitmaps[1].second);

  // Frame lists as a CHR conversion writes them, and one line that does not read.
  using namespace std::string_literals;
  const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
  const fs::path list = root / "fuzz_pack_list";
  Write(list, "two-frames-lf.txt",
        text("a, x:1, y:2, width:3, height:4\nb, x:0, y:0, width:65535, height:1\n"));
  Write(list, "crlf-no-last-break.txt",
        text("face, x:10, y:20, width:30, height:40\r\n, x:5, y:6, width:7, height:8"));
  Write(list, "second-line-bad.txt",
        text("a, x:1, y:2, width:3, height:4\r\nb, x:1, y:2, width:3\r\n"));

  // Writer inputs: flags (bit 0: version 2), first header byte, then per
  // entry a name length, the name, a data length and the data.
  const fs::path writers = root / "fuzz_writers_roundtrip";
  Write(writers, "v1-two-entries", text("\0\0\5a/b.c\3xyz\1d\0"s));
  Write(writers, "v2-two-entries", text("\1\2\6dir\\xy\2hi\2q\0\1!"s));
  Write(writers, "v1-name-too-long", text("\0\0\41"s + std::string(33, 'n') + "\1z"));

  // Image writer inputs: flags (bit 0: a sheet, bit 1: an image without
  // signature, bit 2: a name too long), then for a PGA image the key and
  // the image; for a sheet the image count, then per image its header chunk
  // (13 bytes and 4 of check value), a data chunk count, per chunk a length,
  // the data and 4 bytes, an end-chunk flag, and per frame a name length,
  // the name and x, y, width, height; last the tail's length and bytes.
  const fs::path images = root / "fuzz_image_writers";
  const std::string header(17, '\1');
  Write(images, "pga-ended", text("\0" "ABCDEFGH"s + header + "\0\3xyz...." "\1"));
  Write(images, "pga-no-end", text("\0" "\x5A\x3C\xE1\x07\x9B\x42\xD8\x6F"s + header + "\1\0...." "\2\2ab...." "\0"));
  Write(images, "sheet-two-frames",
        text("\1\2"s + header + "\0\1a....\1" + header + "\0\1b....\1" "\4face" "\1\0\2\0\3\0\4\0" +
             header + "\0\1c....\0" "\0" "\1\0\1\0\1\0\1\0" "\3tal"));
  Write(images, "pga-without-signature", text("\2" "ABCDEFGH"s + header + "\0\0...." "\1"));
  Write(images, "sheet-name-too-long", text("\5\2"s + header + "\0\1a....\1" + header + "\0\1b....\1"));

  return ok ? 0 : 1;
}
