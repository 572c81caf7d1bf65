// Image output and file output through a real job context, error text and
// path manager, writing real files into a temporary directory.
#include <gtest/gtest.h>

#include "job/error_text.h"
#include "job/job_context.h"
#include "job/path_manager.h"
#include "media/bitmap_reader.h"
#include "media/file_output.h"
#include "media/image_output.h"
#include "tests/media/media_test_support.h"
#include "tests/support/temp_dir.h"

namespace tova::test {
namespace {

namespace fs = std::filesystem;

// Checks which kind of file, name, message and output count result when stored bytes are handed to
// WriteDataFile or WriteImageFile. A test builds bytes with the small builders here, sets the
// format through the fixture, and calls Image() or Data(), which share RunOn(). Results are then
// read back from the "out" directory, from the context's outputCount, from the error text and from
// the destinations reported to shown_. The counter grows over a whole test, so loops keep their
// own running total, and the loops that compare messages clear the error text before each call.
Bytes Bmp(uint16_t bits, const Picture& picture) {
  BmpParts p;
  p.bits = bits;
  p.width = static_cast<int32_t>(picture.width);
  p.height = static_cast<int32_t>(picture.height);
  p.pixels = PackRows(picture, bits, false);
  return BuildBmp(p);
}

class OutputTest : public ::testing::Test {
 protected:
  // The base directory is set before "out" is pushed onto it, since output paths are expected
  // below dir_/out. The destination callback gets the fixture as its self pointer, so shown_
  // collects paths in the order they are reported.
  void SetUp() override {
    ASSERT_TRUE(InitPathManager(&paths_));
    ASSERT_TRUE(SetBaseDirectory(&paths_, dir_.native().c_str()));
    ASSERT_TRUE(PushRelativeDirectory(&paths_, "out"));
    context_ = CreateJobContext();
    errors_ = CreateErrorText(0);
    SetShowDestination(
        context_, [](void* self, const char* path) { static_cast<OutputTest*>(self)->shown_.push_back(path); },
        this);
  }
  void TearDown() override {
    DestroyErrorText(errors_);
    DestroyJobContext(context_);
    ReleasePathManager(&paths_);
  }

  // The query reads format_ when it is called, not when it is registered. A test that has set its
  // query to null has to come through here again to get one back.
  void UseFormat(int format) {
    format_ = format;
    SetImageFormatQuery(context_, [](void* self) { return static_cast<OutputTest*>(self)->format_; }, this);
  }

  // Runs `write` over the data placed after a 5-byte prefix and checks that
  // a successful call puts the input back at the data.
  template <class Write>
  int RunOn(const Bytes& bytes, Write write) {
    // The prefix puts the data at offset 5, so code that measures or rewinds from offset 0 instead
    // of from the position it was given would take in the wrong bytes or end at the wrong place.
    Bytes data = {1, 2, 3, 4, 5};
    data.insert(data.end(), bytes.begin(), bytes.end());
    ByteStream* input = CreateMemoryStream(data.data(), static_cast<uint32_t>(data.size()), STREAM_READ);
    StreamSeek(input, 5, SEEK_FROM_START);
    const int result = write(input);
    uint64_t position = 0;
    StreamTell(input, &position);
    // The position is checked after success only; a failed call may leave the stream where it
    // stopped.
    if (result) {
      EXPECT_EQ(position, 5u) << "input back at the data";
    }
    StreamDestroy(input);
    return result;
  }

  // The image writer is told the exact size of the bitmap, whereas Data() passes an upper limit
  // that may lie far beyond the end of the stream.
  int Image(const Bytes& bmp, const char* name) {
    return RunOn(bmp, [&](ByteStream* in) {
      return WriteImageFile(&paths_, name, in, static_cast<uint32_t>(bmp.size()), context_, errors_);
    });
  }
  int Data(const Bytes& bytes, const char* name, uint32_t limit = 0xFFFFFFFF) {
    return RunOn(bytes, [&](ByteStream* in) {
      return WriteDataFile(&paths_, name, in, limit, context_, errors_);
    });
  }

  // `relative` is written with '/'.
  fs::path Out(const std::string& relative) const {
    return dir_.path() / "out" / test::FromNative(test::Native(relative));
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    // Iterating a missing directory would throw, so a test in which nothing was written gets an
    // empty list here.
    if (!fs::exists(dir_.path() / "out")) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "out"))
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir_.path() / "out").generic_string());
    // Directory iteration has no fixed order; sorting lets tests compare with a literal list, in
    // which "_" comes before lower-case letters.
    std::sort(files.begin(), files.end());
    return files;
  }
  std::string Message() const { return ErrorMessage(errors_); }

  TempDir dir_;
  PathManager paths_{};
  JobContext* context_ = nullptr;
  ErrorText* errors_ = nullptr;
  int format_ = 0;
  // Destinations reported through the callback, oldest first; it stays empty when a call fails
  // before a path is made.
  std::vector<std::string> shown_;
};

TEST_F(OutputTest, ImageFormatsChooseTheFileKind) {
  const Bytes alpha32 = Bmp(32, ColourPicture(4, 3, -1));
  const Bytes zero32 = Bmp(32, ColourPicture(4, 3, 0));
  const Bytes plain24 = Bmp(24, ColourPicture(4, 3, 0));
  // ARGB4444 under a 56-byte header: alpha 0, 17, 34, ... by pixel.
  BmpParts argb = True(16, Picture{4, 3, std::vector<uint32_t>(12, 0)}, false, BI_BITFIELDS);
  // 56 bytes are the 40 basic fields plus four 32-bit masks. The masks that True() put into the
  // table are dropped, as they now belong to the header: red, green and blue from MakeMasks, then
  // alpha appended last.
  argb.infoSize = 56;
  argb.table.clear();
  argb.extra = MakeMasks(0x0F00, 0x00F0, 0x000F);
  PutLe32(argb.extra, 0xF000);
  // Four 16-bit pixels fill a row of 8 bytes with no padding. Pixel 5 goes to offset 8 + 2 = 10
  // with the value 0x5123: alpha 5, red 1, green 2, blue 3, and alpha 5 widens to 5 * 17 = 85.
  for (size_t i = 0; i < 12; ++i) {
    StoreLe16(argb.pixels.data() + 8 * (i / 4) + 2 * (i % 4), static_cast<uint16_t>(i << 12 | 0x123));
  }
  const Bytes alpha16 = BuildBmp(argb);
  struct Case {
    const char* name;
    int format;  // -100: no query at all
    const Bytes* bmp;
    const char* file;
    int bmpBits;        // for BMP output
    int pngColourType;  // for PNG output
  } cases[] = {
      {"no query: BMP, alpha kept as 32 bits", -100, &alpha32, "a.bmp", 32, 0},
      {"BMP", 0, &alpha32, "b.bmp", 32, 0},
      {"PNG", 1, &plain24, "c.png", 0, 2},
      {"PNG if alpha, 24 bits", 2, &plain24, "d.bmp", 24, 0},
      {"PNG if alpha, varying alpha", 2, &alpha32, "e.png", 0, 6},
      {"PNG if alpha, fourth bytes 0", 2, &zero32, "f.bmp", 24, 0},
      {"PNG if alpha, 16 bits with an alpha mask", 2, &alpha16, "g.png", 0, 6},
      {"BMP, 16 bits with an alpha mask", 0, &alpha16, "h.bmp", 32, 0},
  };
  uint32_t outputs = 0;
  for (const Case& c : cases) {
    // Passing a null callback removes the query, which is a different case from a query that
    // answers 0, though both are expected to give a BMP.
    if (c.format == -100) SetImageFormatQuery(context_, nullptr, nullptr);
    else UseFormat(c.format);
    // Only the first letter of the expected name is used, so "e.png" is requested as "e.dat". This
    // shows that the extension comes from the format chosen, and the distinct letters keep names
    // from colliding.
    const std::string name = std::string(c.file, 1) + ".dat";
    ASSERT_EQ(Image(*c.bmp, name.c_str()), 1) << c.name << ": " << Utf8(Message());
    EXPECT_EQ(context_->outputCount, ++outputs) << c.name;
    ASSERT_FALSE(shown_.empty());
    EXPECT_EQ(shown_.back(), Out(c.file).string()) << c.name;
    const Bytes written = ReadFileBytes(Out(c.file));
    if (c.bmpBits) {
      ASSERT_EQ(IsBitmapImage(written.data(), static_cast<uint32_t>(written.size())), 1) << c.name;
      // Offset 28 holds the bit count: 14 bytes of file header, then 14 bytes into the info
      // header.
      EXPECT_EQ(GetLe16(written, 28), c.bmpBits) << c.name;
    } else {
      DecodedPng png = DecodePng(written);
      ASSERT_TRUE(png.ok) << c.name;
      EXPECT_EQ(png.colourType, c.pngColourType) << c.name;
    }
  }
  EXPECT_FALSE(HasError(errors_));
}

TEST_F(OutputTest, UnknownFormatMakesNoFile) {
  const Bytes bmp = Bmp(24, ColourPicture(2, 2, 0));
  UseFormat(7);
  EXPECT_EQ(Image(bmp, "x.dat"), 0);
  EXPECT_EQ(Message(), Sjis(u8"不明なフォーマット指定(画像出力): ") + "00000007");
  ClearError(errors_);
  // A negative format is worded as its 32-bit pattern in eight upper-case hex digits, so -1 reads
  // FFFFFFFF.
  UseFormat(-1);
  EXPECT_EQ(Image(bmp, "x.dat"), 0);
  EXPECT_EQ(Message(), Sjis(u8"不明なフォーマット指定(画像出力): ") + "FFFFFFFF");
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(shown_.empty()) << "no path composed";
  EXPECT_EQ(context_->outputCount, 0u);
}

// Run-length data that does not decode passes the bitmap test but fails in
// the writer and the encoder: nothing is under the image's path, the entry's
// bytes are written out unchanged under its own name, counted once, and the
// message names that copy (the name it got when its own was taken).
TEST_F(OutputTest, UnconvertibleBitmapsAreLoggedAndCopiedUnchanged) {
  // The picture is 4 by 1. The first run writes 5 pixels into a row of 4; the second fills the row
  // and ends the line but never the bitmap; the third moves 9 right and 9 rows on; the last
  // promises 4 literal bytes and brings 2.
  struct Case {
    const char* name;
    Bytes rle;
  } cases[] = {
      {"run past the row", {5, 1, 0, 1}},
      {"no end code", {4, 1, 0, 0}},
      {"delta out of the picture, then a run", {0, 2, 9, 9, 1, 1, 0, 1}},
      {"data cut short", {0, 4, 1, 2}},
  };
  uint32_t outputs = 0;
  int i = 0;
  for (const Case& c : cases) {
    BmpParts p;
    p.bits = 8;
    p.compression = BI_RLE8;
    p.width = 4;
    p.height = 1;
    p.table = MakePalette(256);
    p.pixels = c.rle;
    const Bytes bmp = BuildBmp(p);
    for (int format : {0, 1}) {
      ClearError(errors_);
      UseFormat(format);
      const std::string stem = "broken" + std::to_string(++i);
      // The counter is raised before this test, so odd numbers fall on format 0 and even ones on
      // format 1. The BMP runs therefore find their name taken and expect "_broken1.dat", while
      // the PNG runs expect "broken2.dat".
      const bool taken = i % 2 == 1;
      if (taken) test::WriteFileText(Out(stem + ".dat"), "taken");
      // The result is 1 although the conversion failed, because the copy succeeded; the error text
      // is the sign that something went wrong.
      EXPECT_EQ(Data(bmp, (stem + ".dat").c_str()), 1) << c.name;
      const fs::path image = Out(stem + (format ? ".png" : ".bmp"));
      const fs::path copy = Out((taken ? "_" : "") + stem + ".dat");
      EXPECT_EQ(Message(), Sjis(u8"ストリームへの出力エラー(画像出力): ") + copy.string()) << c.name;
      EXPECT_FALSE(fs::exists(image)) << c.name;
      EXPECT_EQ(ReadFileBytes(copy), bmp) << c.name;
      EXPECT_EQ(context_->outputCount, ++outputs) << c.name;
    }
  }
}

// Data that looks like a bitmap but is not one the converter reads is copied
// unchanged under its own name, and the entry says why with the copy's path.
TEST_F(OutputTest, BitmapsKeptAsStoredSayWhy) {
  const Picture picture = IndexedPicture(4, 2, 2);
  auto kind = [&](uint32_t infoSize, uint16_t bits, uint32_t compression) {
    BmpParts p;
    p.infoSize = infoSize;
    p.bits = bits;
    p.compression = compression;
    p.width = 4;
    p.height = 2;
    p.pixels = Bytes(16, 0x11);
    return p;
  };
  BmpParts twoBits = kind(40, 2, BI_RGB);
  twoBits.table = MakePalette(4);
  BmpParts truncated = Indexed(8, picture, 0, false);
  // The 4 by 2 picture at 8 bits needs 8 bytes; one is removed, so a single missing byte is enough
  // to keep the file as stored.
  truncated.pixels.resize(truncated.pixels.size() - 1);
  BmpParts topDownRle = kind(40, 8, BI_RLE8);
  topDownRle.height = -2;
  topDownRle.table = MakePalette(256);
  topDownRle.pixels = {0, 1};
  // 400 million pixels from four bytes: beyond any memory rule.
  BmpParts bomb = kind(40, 8, BI_RLE8);
  bomb.width = bomb.height = 20000;
  bomb.table = MakePalette(256);
  bomb.pixels = {0, 0, 0, 1};
  // The header size decides what a compression number means: 4 is an embedded JPEG under a
  // 124-byte header but RLE24 under the 64-byte OS/2 one, so the reason cannot be chosen from the
  // compression field alone.
  struct Case {
    const char* name;
    BmpParts parts;
    const char8_t* reason;
  } cases[] = {
      {"2 bits", twoBits, u8"2ビット"},
      {"pixel data cut short", truncated, u8"画素データ不足"},
      {"RLE8 with a negative height", topDownRle, u8"トップダウンのRLE"},
      {"embedded JPEG", kind(124, 24, 4), u8"JPEG埋め込み"},
      {"embedded PNG", kind(108, 32, 5), u8"PNG埋め込み"},
      {"OS/2 Huffman 1D", kind(64, 1, 3), u8"OS/2 Huffman圧縮"},
      {"OS/2 RLE24", kind(64, 24, 4), u8"OS/2 RLE24"},
      {"run-length bomb", bomb, u8"サイズ超過"},
      {"an info header of 20 bytes", kind(20, 24, 0), u8"未対応の形式"},
  };
  uint32_t outputs = 0;
  int i = 0;
  for (const Case& c : cases) {
    const Bytes bmp = BuildBmp(c.parts);
    for (int format : {0, 1}) {
      ClearError(errors_);
      UseFormat(format);
      // A new number for each format keeps the name free, so the copy must carry exactly the name
      // asked for. Both formats expect the same message, as the reason does not depend on the
      // output format.
      const std::string name = "kept" + std::to_string(i++) + ".bmp";
      EXPECT_EQ(Data(bmp, name.c_str()), 1) << c.name;
      EXPECT_EQ(Message(), Sjis(u8"ビットマップとして変換できないため、そのまま出力しました(画像出力): ") +
                               Sjis(c.reason) + ": " + Out(name).string())
          << c.name;
      EXPECT_EQ(ReadFileBytes(Out(name)), bmp) << c.name;
      EXPECT_EQ(context_->outputCount, ++outputs) << c.name;
    }
  }
  // Not bitmaps at all: no word about them.
  BmpParts planes = kind(40, 24, BI_RGB);
  planes.planes = 2;
  BmpParts unknownSize = kind(80, 24, BI_RGB);
  for (const BmpParts& p : {planes, unknownSize}) {
    ClearError(errors_);
    EXPECT_EQ(Data(BuildBmp(p), "other.dat"), 1);
    EXPECT_FALSE(HasError(errors_)) << Message();
  }
}

TEST_F(OutputTest, ImageNamesKeepTheirDirectoriesAndNeverOverwrite) {
  const Bytes bmp = Bmp(24, ColourPicture(2, 2, 0));
  const std::string name = test::Native("bg/title.dat");
  ASSERT_EQ(Image(bmp, name.c_str()), 1);
  ASSERT_EQ(Image(bmp, name.c_str()), 1);
  UseFormat(1);
  ASSERT_EQ(Image(bmp, name.c_str()), 1);
  // The second BMP finds title.bmp taken and gets the "_" prefix on the file name, not on the
  // directory. The PNG needs no prefix, since a name is only taken together with its extension.
  EXPECT_EQ(Files(), (std::vector<std::string>{"bg/_title.bmp", "bg/title.bmp", "bg/title.png"}));
  EXPECT_EQ(context_->outputCount, 3u);
}

// A PNG in outline: signature, then chunks with zero-filled data and zero checksums, 8 + 25 + 15 +
// 12 = 60 bytes. It has the structure that is sniffed for but does not decode.
Bytes PngBytes() {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (auto [type, length] : {std::pair{"IHDR", 13u}, {"IDAT", 3u}, {"IEND", 0u}}) {
    PutBe32(out, length);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), length, 0);
    PutBe32(out, 0);
  }
  return out;
}

// One Ogg page: 26 bytes up to the segment count, a count of 1, a segment length of 30, and the 30
// bytes of that segment. The length and the payload have to change together.
Bytes OggBytes() {
  Bytes out = {'O', 'g', 'g', 'S', 0, 2};
  out.insert(out.end(), 20, 0);
  out.push_back(1);
  out.push_back(30);
  out.insert(out.end(), 30, 0x5A);
  return out;
}

// The RIFF size of 32 counts what follows it: 4 for "WAVE", 8 + 8 for the format chunk and 8 + 4
// for the data chunk. It must be adjusted if a chunk changes length.
Bytes WaveBytes() {
  Bytes out = {'R', 'I', 'F', 'F', 32, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 8, 0, 0, 0};
  out.insert(out.end(), 8, 1);
  out.insert(out.end(), {'d', 'a', 't', 'a', 4, 0, 0, 0, 9, 9, 9, 9});
  return out;
}

TEST_F(OutputTest, DataFilesGetTheirSniffedExtensionOrTheirOwnName) {
  Bytes noIdat = PngBytes();
  // The IDAT chunk starts at 33, after the 8-byte signature and the 25-byte IHDR chunk, and takes
  // 12 + 3 = 15 bytes. Without it the signature alone must not earn the .png extension.
  noIdat.erase(noIdat.begin() + 33, noIdat.begin() + 33 + 15);  // drop the IDAT chunk
  Bytes large(200000);
  // Adding i / 256 shifts the pattern from one 256-byte stretch to the next (byte 0 is 0, byte 256
  // is 1), so the stretches are not all alike.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7 + i / 256);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* file;
  } cases[] = {
      {"a.bin", PngBytes(), "a.png"},
      {"b.bin", OggBytes(), "b.ogg"},
      {"c.bin", WaveBytes(), "c.wav"},
      {"d.txt", {'h', 'e', 'l', 'l', 'o'}, "d.txt"},
      {"e.bin", noIdat, "e.bin"},
      {"sub/f.dat", large, "sub/f.dat"},
      {"g.dat", {}, "g.dat"},
  };
  uint32_t outputs = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(Data(c.bytes, test::Native(c.name).c_str()), 1) << c.name << ": " << Utf8(Message());
    EXPECT_EQ(ReadFileBytes(Out(c.file)), c.bytes) << c.name;
    EXPECT_EQ(context_->outputCount, ++outputs) << c.name << ": counted once";
    EXPECT_EQ(shown_.back(), Out(c.file).string());
  }
  EXPECT_FALSE(HasError(errors_));
}

TEST_F(OutputTest, BitmapDataGoesToImageOutput) {
  UseFormat(1);
  ASSERT_EQ(Data(Bmp(24, ColourPicture(3, 2, 0)), "pic.dat"), 1);
  EXPECT_EQ(Files(), std::vector<std::string>{"pic.png"});
  // One output, not two: handing a bitmap on from file output to image output must not count it in
  // both.
  EXPECT_EQ(context_->outputCount, 1u);
}

TEST_F(OutputTest, SizeLimitIsRespected) {
  Bytes bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(Data(bytes, "part.bin", 40), 1);
  EXPECT_EQ(ReadFileBytes(Out("part.bin")), Bytes(bytes.begin(), bytes.begin() + 40));
  ASSERT_EQ(Data(bytes, "rest.bin", 5000), 1);
  EXPECT_EQ(ReadFileBytes(Out("rest.bin")), bytes) << "a limit past the end copies the rest";
  // A PNG cut by the limit is no PNG any more.
  const Bytes png = PngBytes();
  // The last byte of the IEND checksum is cut off, leaving 59 of 60 bytes. The sniffing has to
  // respect the limit, not the stream's real end, for the entry to keep its own extension.
  ASSERT_EQ(Data(png, "cut.bin", static_cast<uint32_t>(png.size() - 1)), 1);
  EXPECT_TRUE(fs::exists(Out("cut.bin")));
}

// A stream whose size and position are whatever the test says, and whose
// reads deliver nothing.
struct FakeStream {
  // Has to stay the first member: Fake() casts a ByteStream pointer straight to FakeStream, which
  // works only while both have the same address.
  ByteStream base;
  // Returned as the result of both tell and size; 0 makes the two fail together.
  int measurable;
  uint64_t size, position;
};
FakeStream* Fake(ByteStream* s) { return reinterpret_cast<FakeStream*>(s); }
// Seek and flush report success, so the failures come from the size, the position or the empty
// reads.
const ByteStreamOps kFakeOps = {
    .open = [](ByteStream*, const char*, uint32_t, uint32_t) { return 0; },
    .close = [](ByteStream*) {},
    .read = [](ByteStream*, void*, uint32_t) { return uint32_t{0}; },
    .write = [](ByteStream*, const void*, uint32_t) { return uint32_t{0}; },
    .tell =
        [](ByteStream* s, uint64_t* p) {
          *p = Fake(s)->position;
          return Fake(s)->measurable;
        },
    .seek = [](ByteStream*, int64_t, uint32_t) { return 1; },
    .size =
        [](ByteStream* s, uint64_t* n) {
          *n = Fake(s)->size;
          return Fake(s)->measurable;
        },
    .flush = [](ByteStream*) { return 1; },
    .name = [](ByteStream*) -> const char* { return nullptr; },
    .destroy = [](ByteStream*) {},
};

TEST_F(OutputTest, DataFileFailuresAreWorded) {
  struct Case {
    const char* name;
    FakeStream stream;
    const char8_t* message;
  } cases[] = {
      {"size unknown", {{&kFakeOps}, 0, 10, 0}, u8"入力ストリームからサイズ、 位置の取得エラー(ファイル出力)"},
      {"position behind the end", {{&kFakeOps}, 1, 10, 11}, u8"入力ストリームのオフセットがサイズを超えている(ファイル出力)"},
      {"short read", {{&kFakeOps}, 1, 70000, 0}, u8"入力ストリームからの読み込みエラー(ファイル出力)"},
  };
  // These streams go to WriteDataFile directly, since RunOn() would build a real memory stream.
  // The third claims 70000 bytes and delivers none, so it fails in the copy, after the size and
  // position have been accepted.
  for (Case& c : cases) {
    ClearError(errors_);
    const std::string name = std::string(c.name) + ".bin";
    EXPECT_EQ(WriteDataFile(&paths_, name.c_str(), &c.stream.base, 0xFFFFFFFF, context_, errors_), 0) << c.name;
    EXPECT_EQ(Message(), Sjis(c.message)) << c.name;
    // A file cut short leaves nothing under its name.
    EXPECT_FALSE(fs::exists(Out(name))) << c.name;
  }
  EXPECT_EQ(context_->outputCount, 0u);
  // A null name or a null path manager is refused with 0.
  EXPECT_EQ(WriteDataFile(&paths_, nullptr, &cases[0].stream.base, 1, context_, errors_), 0);
  EXPECT_EQ(WriteDataFile(nullptr, "x", &cases[0].stream.base, 1, context_, errors_), 0);
}

// A path manager without a relative directory gives no output path.
TEST_F(OutputTest, NoOutputPathIsWorded) {
  // A second manager with a base directory but no pushed directory; the fixture's own has "out"
  // and would yield a path. It is released by this test, as TearDown() knows only paths_.
  PathManager bare{};
  ASSERT_TRUE(InitPathManager(&bare));
  ASSERT_TRUE(SetBaseDirectory(&bare, dir_.path().string().c_str()));
  const Bytes bmp = Bmp(24, ColourPicture(2, 2, 0));
  const int data = RunOn(Bytes{1, 2, 3}, [&](ByteStream* in) {
    return WriteDataFile(&bare, "x.bin", in, 0xFFFFFFFF, context_, errors_);
  });
  EXPECT_EQ(data, 0);
  EXPECT_EQ(Message(), Sjis(u8"出力ファイル名の生成エラー(ファイル出力)"));
  ClearError(errors_);
  // The same entry point with bitmap data: the message now comes from image output, and with no
  // path available there is no copy under the entry's own name either.
  const int image = RunOn(bmp, [&](ByteStream* in) {
    return WriteDataFile(&bare, "x.dat", in, 0xFFFFFFFF, context_, errors_);
  });
  EXPECT_EQ(image, 0);
  EXPECT_EQ(Message(), Sjis(u8"出力パスの確定エラー(画像出力)"));
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(context_->outputCount, 0u);
  ReleasePathManager(&bare);
}

}  // namespace
}  // namespace tova::test
