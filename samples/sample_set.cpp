/*
 * Holds the fixed contents of the sample files. Generated images, sounds and texts become archive
 * members or frames, and BuildSampleSet packs them into the finished files that make_samples
 * writes out. Japanese names inside the archives and frames pass through Sjis, while the outer
 * file names do not, because make_samples reads those as UTF-8. The seeds given to MakePng differ,
 * so the pictures can be told apart.
 */
#include "samples/sample_writer.h"

namespace tova::samples {

Bytes SamplePga() { return BuildPga(MakePng(48, 32, true, 1)); }

// The width and height given for a frame are stored as they are, so they must agree with the size
// passed to MakePng beside them. The body frame ends exactly at the lower edge of the base, 40 +
// 56 = 96. The third has an empty name and the largest x a 16-bit field can hold.
Bytes SampleChr() {
  return BuildChr(MakePng(64, 96, true, 2),
                  {
                      {"face", 16, 8, 32, 32, MakePng(32, 32, true, 3)},
                      {"body", 8, 40, 48, 56, MakePng(48, 56, true, 4)},
                      {"", 0xFFFF, 0, 16, 16, MakePng(16, 16, false, 5)},
                  },
                  /*dropIend=*/true);
}

// Names must fit the 32-byte field of BuildPakV1, which cuts longer ones; the longest here has 30
// bytes. Odd widths such as 33, 31 and 21 make the bitmap rows need padding, and 801 samples make
// the wave need its pad byte.
std::vector<PakMember> SamplePakV1Members() {
  return {
      {Sjis(u8"bg/夕焼け.bmp"), MakeBmp(BmpKind::Rgb24, 40, 30)},
      {"bg/night_rle8.bmp", MakeBmp(BmpKind::Rle8, 40, 30)},
      {"bg/map_4bit.bmp", MakeBmp(BmpKind::Palette4, 33, 17)},
      {"ui/window_8bit.bmp", MakeBmp(BmpKind::Palette8, 31, 20)},
      {"ui/button_16bit.bmp", MakeBmp(BmpKind::Rgb16, 24, 12)},
      {"ui/icon_32bit.bmp", MakeBmp(BmpKind::Rgb32, 16, 16)},
      {"ui/cursor_alpha.bmp", MakeBmp(BmpKind::Rgba32, 16, 16)},
      {Sjis(u8"event/ソファ.png"), MakePng(40, 24, false, 6)},
      {"bgm/opening.ogg", MakeOgg(4)},
      {"se/click.dat", MakeWave(801)},
      {Sjis(u8"chara/ルネ.pga"), BuildPga(MakePng(24, 24, true, 7), /*dropIend=*/true)},
      {Sjis(u8"chara/トヴァ.chr"),
       BuildChr(MakePng(32, 48, true, 8),
                {{Sjis(u8"笑顔"), 4, 4, 16, 16, MakePng(16, 16, true, 9)},
                 {"", 4, 24, 16, 16, MakePng(16, 16, true, 10)}})},
      {"empty.txt", {}},
      {"", {'n', 'o', ' ', 'n', 'a', 'm', 'e', '\n'}},
      {"readme.txt", {'T', 'O', 'V', 'A', '+', 'R', 'U', 'N', 'E', '\r', '\n'}},
      // Bitmap headers that other tools write.
      {"kinds/os2_core_8bit.bmp", MakeBmp(BmpKind::Os2Core8, 21, 13)},
      {"kinds/os2_4bit.bmp", MakeBmp(BmpKind::Os2Palette4, 21, 13)},
      {"kinds/os2_short_24bit.bmp", MakeBmp(BmpKind::Os2Short24, 21, 13)},
      {"kinds/v2_565.bmp", MakeBmp(BmpKind::Rgb565V2, 21, 13)},
      {"kinds/v3_alpha.bmp", MakeBmp(BmpKind::ArgbV3, 21, 13)},
      {"kinds/v4_masks_11_11_10.bmp", MakeBmp(BmpKind::Masks101011V4, 21, 13)},
      {"kinds/v5_alpha.bmp", MakeBmp(BmpKind::ArgbV5, 21, 13)},
      {"kinds/v5_argb4444.bmp", MakeBmp(BmpKind::Argb4444V5, 21, 13)},
      {"kinds/v4_argb1555.bmp", MakeBmp(BmpKind::Argb1555V4, 21, 13)},
      {"kinds/os2_core_short_table.bmp", MakeBmp(BmpKind::Os2Core8Short, 21, 13)},
      {"kinds/sparse_rle8.bmp", MakeBmp(BmpKind::SparseRle8, 600, 600)},
      // Larger than its 32-bit form would be allowed: its index rows are what counts.
      {"kinds/large_1bit.bmp", MakeBmp(BmpKind::Palette1, 4400, 4400)},
  };
}

// Both ソ and 表 end in the byte 5C in code page 932, so these names exercise the handling of a
// backslash value inside a character.
std::vector<PakMember> SamplePakV2Members() {
  const std::string script = Sjis(u8"「おはよう、トヴァ。」\r\n表示テスト\r\n");
  return {
      {Sjis(u8"voice/トヴァ_001.wav"), MakeWave(1600)},
      {Sjis(u8"voice/表示.ogg"), MakeOgg(2)},
      {Sjis(u8"bg/表紙.pga"), BuildPga(MakePng(64, 40, false, 11))},
      {Sjis(u8"bg/ソ/森.bmp"), MakeBmp(BmpKind::Rgb24, 20, 20)},
      {"chara/sister.chr",
       BuildChr(MakePng(24, 32, true, 12), {{"eyes", 2, 2, 8, 8, MakePng(8, 8, true, 13)}})},
      {"scenario/script.txt", Bytes(script.begin(), script.end())},
      {"", MakePng(8, 8, false, 14)},
      {"blank.dat", {}},
      {"cg/alpha.png", MakePng(32, 32, true, 15)},
  };
}

std::vector<SampleFile> BuildSampleSet() {
  return {
      {"data.pak", BuildPakV1(SamplePakV1Members())},
      {"voice.pak", BuildPakV2(SamplePakV2Members(), 0x02)},
      {"タイトル.pga", SamplePga()},
      {"rune.chr", SampleChr()},
  };
}

}  // namespace tova::samples
