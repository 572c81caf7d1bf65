// The hand-written media of the sample writer, read back by independent
// decoders (Debian's Pillow and Python's wave module), so that the fixtures
// of the other tests are what they claim to be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "samples/sample_writer.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {

using samples::BmpKind;

bool HavePillow() {
  return std::system("/usr/bin/python3 -c 'import PIL.Image' >/dev/null 2>&1") == 0;
}

// Runs a Python snippet over `file`; its standard output.
std::string RunPython(const TempDir& dir, const std::string& code, const std::string& file) {
  WriteFileText(dir.path() / "probe.py", code);
  const std::string out = (dir.path() / "out.txt").string();
  const std::string command = "/usr/bin/python3 " + (dir.path() / "probe.py").string() + " " +
                              file + " >" + out + " 2>&1";
  std::system(command.c_str());
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SampleWriter, BitmapsOfEveryKindDecodeWithPillow) {
  if (!HavePillow()) GTEST_SKIP() << "Debian's python3 with PIL is not installed";
  TempDir dir;
  const std::pair<BmpKind, const char*> kinds[] = {
      {BmpKind::Palette8, "P"}, {BmpKind::Rle8, "P"},  {BmpKind::Palette4, "P"},
      {BmpKind::Rgb16, "RGB"},  {BmpKind::Rgb24, "RGB"}, {BmpKind::Rgb32, "RGB"},
      {BmpKind::Rgba32, "RGB"},  {BmpKind::Os2Core8, "P"}, {BmpKind::Os2Palette4, "P"},
      {BmpKind::ArgbV5, "RGBA"}, {BmpKind::Os2Core8Short, "P"}, {BmpKind::Palette1, "P"},
  };
  // (SparseRle8 is not here: Debian's Pillow and ImageMagick refuse run-length
  // rows that end before their last pixel; the converter's tests cover it.)
  for (const auto& [kind, mode] : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto path = dir.path() / "image.bmp";
    WriteFileBytes(path, samples::MakeBmp(kind, 13, 7));
    const std::string out = RunPython(
        dir,
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
        "print(im.format, im.size[0], im.size[1], im.mode)\n",
        path.string());
    EXPECT_EQ(out, std::string("BMP 13 7 ") + mode + "\n");
  }
}

// The header kinds that Pillow does not read, through ImageMagick. (No
// decoder here reads the 16-byte OS/2 header right; the converter's tests
// compare it with the same picture under a 40-byte header.)
TEST(SampleWriter, OtherHeaderKindsDecodeWithImageMagick) {
  if (std::system("/usr/bin/convert -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Debian's ImageMagick is not installed";
  TempDir dir;
  for (BmpKind kind : {BmpKind::Rgb565V2, BmpKind::ArgbV3, BmpKind::Masks101011V4,
                       BmpKind::Argb4444V5, BmpKind::Argb1555V4}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto path = dir.path() / "image.bmp";
    const auto out = dir.path() / "out.txt";
    WriteFileBytes(path, samples::MakeBmp(kind, 13, 7));
    const std::string command = "/usr/bin/convert '" + path.string() +
                                "' -format '%w %h' info: >'" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "13 7");
  }
}

TEST(SampleWriter, WaveAndPngDecode) {
  if (!HavePillow()) GTEST_SKIP() << "Debian's python3 with PIL is not installed";
  TempDir dir;
  const auto wave = dir.path() / "tone.wav";
  WriteFileBytes(wave, samples::MakeWave(801));  // odd: a pad byte follows the data
  EXPECT_EQ(RunPython(dir,
                      "import sys, wave\nw = wave.open(sys.argv[1])\n"
                      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n",
                      wave.string()),
            "1 1 8000 801\n");
  const auto png = dir.path() / "image.png";
  WriteFileBytes(png, samples::MakePng(5, 3, true, 1));
  EXPECT_EQ(RunPython(dir,
                      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
                      "print(im.size[0], im.size[1], im.mode)\n",
                      png.string()),
            "5 3 RGBA\n");
}

}  // namespace
}  // namespace tova::test
