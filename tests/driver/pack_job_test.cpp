// Repacking: a folder converted from a template packs back into the template
// byte for byte, whatever the conversion's settings and whatever the
// template holds that no reader keeps; edited files come back from the new
// file as they were edited; what cannot be packed is refused and makes
// nothing.
#include "driver/pack_job.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/conversion_job.h"
#include "formats/pak.h"
#include "media/bitmap_pixels.h"
#include "media/png_decoder.h"
#include "media/png_encoder.h"
#include "runtime/byte_stream.h"
#include "runtime/memory.h"
#include "samples/sample_writer.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

namespace fs = std::filesystem;
using samples::Bytes;
using samples::ByteWriter;
using samples::Sjis;

int64_t FixedClock() { return 1700000000; }

void PutBe32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

// --------------------------------------------------------- the templates

struct Placed {
  std::string name;     // stored as is (bytes after a zero stay)
  uint32_t offset;
  uint32_t size;
};

// An archive whose index holds `records` and whose data is `body`, placed
// right behind the index (offsets in `records` are relative to the body,
// except those marked absolute by `absolute`).
Bytes AssemblePak(int version, std::vector<Placed> records, const Bytes& body, uint8_t firstByte,
                  const std::vector<bool>& absolute) {
  uint32_t indexEnd = version == 1 ? 12 + 40 * uint32_t(records.size()) : 10;
  if (version == 2) {
    for (const Placed& r : records) indexEnd += 9 + uint32_t(r.name.size());
  }
  ByteWriter w;
  if (version == 1) {
    w.Text("FilePack").U32(uint32_t(records.size()));
  } else {
    w.U8(firstByte).Text("PACK2").U32(uint32_t(records.size()));
  }
  for (size_t i = 0; i < records.size(); ++i) {
    Placed r = records[i];
    if (!absolute[i]) r.offset += indexEnd;
    std::string stored = r.name;
    if (version == 1) stored.resize(32, '\0');
    if (version == 2) w.U8(uint32_t(stored.size()));
    for (char c : stored) w.U8(uint8_t(~uint8_t(c)));
    if (version == 1) w.U32(r.size).U32(r.offset);
    else w.U32(r.offset).U32(r.size);
  }
  w.Raw(body);
  return w.Take();
}

// A bitmap that passes the bitmap test but whose run-length data does not
// decode: its conversion fails and its bytes are copied out.
Bytes BrokenRleBitmap() {
  Bytes bmp = samples::MakeBmp(samples::BmpKind::Rle8, 8, 4);
  const uint32_t offBits = LoadLe32(bmp.data() + 10);
  for (size_t i = offBits; i + 1 < bmp.size(); i += 2) bmp[i] = 0xFF, bmp[i + 1] = 1;
  return bmp;
}

// A sheet with images stored without IEND and bytes behind its last frame.
Bytes SheetWithTail() {
  Bytes chr = samples::BuildChr(samples::MakePng(10, 8, true, 4),
                                {{"a", 1, 2, 5, 4, samples::MakePng(5, 4, false, 5)},
                                 {"", 3, 4, 6, 6, samples::MakePng(6, 6, true, 6)}},
                                true);
  chr.insert(chr.end(), {'t', 'a', 'i', 'l'});
  return chr;
}

// Every case that a reader drops or a conversion cannot show: gaps between
// data, entries that share data wholly or in part, a size-0 record, a
// version 1 name with bytes after its zero, a name refused for "..", an
// unnamed entry, IEND-less PGA and CHR images, a sheet with a tail, a bitmap
// whose conversion fails, a version 1 entry inside the index, trailing bytes.
Bytes OddPak(int version) {
  ByteWriter body;
  std::vector<Placed> records;
  std::vector<bool> absolute;
  auto place = [&](const std::string& name, const Bytes& data) {
    body.Fill(0xEE, 3);  // a gap
    records.push_back({name, uint32_t(body.size()), uint32_t(data.size())});
    absolute.push_back(false);
    body.Raw(data);
  };
  place(version == 1 ? std::string("text.txt\0junk", 13) : "text.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
  records.push_back({"dup.txt", records[0].offset, records[0].size});  // the same data
  absolute.push_back(false);
  place("part.bin", Bytes(40, 0x11));
  records.push_back({"part2.bin", records.back().offset + 20, 40});  // half of it and beyond
  absolute.push_back(false);
  body.Fill(0x22, 20);
  records.push_back({"empty.bin", 0, 0});
  absolute.push_back(false);
  place("../evil.txt", Bytes{'e'});
  place("", Bytes{'n', 'o', 'n', 'a', 'm', 'e'});
  place("img.pga", samples::BuildPga(samples::MakePng(12, 9, true, 1), true));
  place("sheet.chr", SheetWithTail());
  place("bad.bmp", BrokenRleBitmap());
  place("pic.bmp", samples::MakeBmp(samples::BmpKind::Palette4, 9, 7));
  place("true.bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 9, 7));
  place("rle.bmp", samples::MakeBmp(samples::BmpKind::Rle8, 13, 5));
  place("565.bmp", samples::MakeBmp(samples::BmpKind::Rgb565V2, 7, 3));
  if (version == 1) {
    records.push_back({"inside.bin", 12, 40});  // the first record's own bytes
    absolute.push_back(true);
  }
  body.Fill(0x33, 7);  // trailing bytes
  return AssemblePak(version, records, body.bytes(), 0x5A, absolute);
}

// ---------------------------------------------------------------- runs

struct Log {
  std::vector<std::string> lines;
  void Attach(JobContext* context) {
    SetLogMessage(
        context,
        [](void* u, const char* message, const char* name) {
          std::string line = message ? message : "";
          if (name) line += std::string("(") + name + ")";
          static_cast<Log*>(u)->lines.push_back(line);
        },
        this);
  }
  bool Has(const char8_t* text) const {
    for (const std::string& line : lines) {
      if (line.find(Sjis(text)) != std::string::npos) return true;
    }
    return false;
  }
};

struct Mode {
  const char* name;
  int format;
  bool raw;
};
const Mode kModes[] = {{"bmp", IMAGE_FORMAT_BMP, false},
                       {"png", IMAGE_FORMAT_PNG, false},
                       {"png-alpha", IMAGE_FORMAT_PNG_IF_ALPHA, false},
                       {"raw", IMAGE_FORMAT_BMP, true}};

int g_format = 0;
int AnswerFormat(void*) { return g_format; }

class PackJobTest : public ::testing::Test {
 public:
  void SetUp() override { SetPngClock(FixedClock); }
  void TearDown() override { SetPngClock(nullptr); }

  std::string P(const std::string& name) { return dir_.prefix() + test::Native(name); }

  // Converts `file` (below the test directory) into `out`.
  void Convert(const std::string& file, const std::string& out, const Mode& mode) {
    ConversionJob* job = CreateConversionJob();
    ASSERT_NE(job, nullptr);
    const std::string buffer = P(file) + '\0' + '\0';
    ASSERT_EQ(ParseFileSelection(&job->selection, buffer.c_str()), 1);
    ASSERT_EQ(SetConversionJobOutputBase(job, P(out).c_str()), 1);
    g_format = mode.format;
    SetImageFormatQuery(job->jobContext, AnswerFormat, nullptr);
    job->jobContext->rawEntries = mode.raw;
    job->workerCount = 1;
    RunConversionJob(job);
  }

  PackResult Pack(const std::string& templ, const std::string& folder, const std::string& output,
                  const Mode& mode, bool add = false) {
    PackRequest request{};
    const std::string t = P(templ), f = P(folder), o = P(output);
    request.templatePath = templ.empty() ? nullptr : t.c_str();
    request.folder = f.c_str();
    request.output = o.c_str();
    request.imageFormat = mode.format;
    request.rawEntries = mode.raw;
    request.addFiles = add;
    request.pakVersion = 1;
    request.workers = workers_;
    JobContext* context = CreateJobContext();
    log_.lines.clear();
    log_.Attach(context);
    stopQueries_ = 0;
    if (stopAfter_ >= 0) {
      SetStopQuery(
          context,
          [](void* u) {
            PackJobTest* t = static_cast<PackJobTest*>(u);
            return t->stopQueries_++ >= t->stopAfter_ ? 1 : 0;
          },
          this);
    }
    const PackResult result = RunPackJob(&request, context);
    DestroyJobContext(context);
    return result;
  }

  // The same path for std::filesystem (whose narrow strings are not native on Windows).
  fs::path F(const std::string& name) { return test::FromNative(P(name)); }
  Bytes Read(const std::string& name) { return test::ReadFileBytes(F(name)); }
  void Write(const std::string& name, const Bytes& bytes) { test::WriteFileBytes(F(name), bytes); }

  test::TempDir dir_;
  Log log_;
  uint32_t workers_ = 1;
  int stopAfter_ = -1;  // the stop query answers yes from this call on; -1: never
  int stopQueries_ = 0;
};

// The folder of one conversion of each template packs back into the
// template, with every setting of the conversion.
TEST_F(PackJobTest, UneditedFolderPacksIntoTheTemplateByteForByte) {
  std::vector<std::pair<std::string, Bytes>> templates = {
      {"odd1.pak", OddPak(1)}, {"odd2.pak", OddPak(2)}, {"sheet.chr", SheetWithTail()},
      {"bare.pga", samples::BuildPga(samples::MakePng(7, 5, false, 9), true)}};
  for (samples::SampleFile& sample : samples::BuildSampleSet()) {
    templates.emplace_back(sample.fileName, sample.bytes);
  }
  for (const auto& [name, bytes] : templates) Write(name, bytes);
  for (const Mode& mode : kModes) {
    for (const auto& [name, bytes] : templates) {
      SCOPED_TRACE(std::string(mode.name) + " " + name);
      const std::string out = std::string("out-") + mode.name;
      Convert(name, out, mode);
      const bool archive = name.size() > 4 && name.compare(name.size() - 4, 4, ".pak") == 0;
      std::string folder = out + "/" + (archive ? name.substr(0, name.size() - 4) + "_pak" : "convert");
      const std::string output = std::string("new-") + mode.name + "-" + name;
      ASSERT_EQ(Pack(name, folder, output, mode), PackResult::Done)
          << (log_.lines.empty() ? "" : log_.lines[0]);
      EXPECT_TRUE(log_.lines.empty()) << log_.lines[0];
      EXPECT_EQ(Read(output), bytes);
    }
  }
}

// Pixels of a PNG or BMP file, for comparing images whatever their encoding.
BgraImage Pixels(const Bytes& file) {
  BgraImage image{};
  if (file.size() > 2 && file[0] == 'B' && file[1] == 'M') {
    EXPECT_TRUE(BitmapToBgra(file.data(), uint32_t(file.size()), &image));
  } else {
    EXPECT_TRUE(DecodePng(file.data(), uint32_t(file.size()), &image));
  }
  return image;
}

// An RGB PNG of the image with the colours of pixels (0,0) and (1,0)
// changed to those of others in it, so a palette can still hold them.
Bytes EditedPng(const BgraImage& image, bool alpha) {
  std::vector<uint8_t> rows(image.pixels);
  const uint32_t w = image.width;
  // Swap the first row's first pixel with the last pixel of the image.
  for (int k = 0; k < 4; ++k) std::swap(rows[k], rows[rows.size() - 4 + k]);
  if (alpha) rows[3] = 0x40;
  std::vector<uint8_t> packed;
  for (size_t p = 0; p < rows.size(); p += 4) {
    packed.insert(packed.end(), rows.begin() + long(p), rows.begin() + long(p) + (alpha ? 4 : 3));
  }
  std::vector<uint8_t*> pointers;
  for (uint32_t y = 0; y < image.height; ++y) pointers.push_back(packed.data() + size_t{y} * w * (alpha ? 4 : 3));
  Bytes png(65536 + packed.size() * 2);
  ByteStream* stream = CreateMemoryStream(png.data(), uint32_t(png.size()), STREAM_WRITE);
  EXPECT_TRUE(WriteTrueColourPng(stream, pointers.data(), int32_t(w), int32_t(image.height), alpha, 6));
  uint64_t size = 0;
  StreamTell(stream, &size);
  StreamDestroy(stream);
  png.resize(size);
  return png;
}

void ExpectSamePixels(const Bytes& expected, const Bytes& actual) {
  const BgraImage a = Pixels(expected), b = Pixels(actual);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_TRUE(a.pixels == b.pixels);
}

// Edits come back from the new archive as they were made; everything else
// converts exactly as before.
TEST_F(PackJobTest, EditedFilesComeBackAsEditedAndTheRestAsBefore) {
  const Mode png = kModes[1];
  Write("odd.pak", OddPak(1));
  Convert("odd.pak", "first", png);
  const std::string folder = "first/odd_pak/";
  const std::string edit = "edit/odd_pak/";
  fs::copy(F("first"), F("edit"), fs::copy_options::recursive);

  std::vector<std::pair<std::string, Bytes>> edits;
  auto change = [&](const std::string& name, const Bytes& bytes) {
    Write(edit + name, bytes);
    edits.emplace_back(name, bytes);
  };
  change("img.png", samples::MakePng(12, 9, true, 77));             // a PGA
  change("pic.png", EditedPng(Pixels(Read(folder + "pic.png")), false));   // 4-bit palette
  change("true.png", EditedPng(Pixels(Read(folder + "true.png")), false));
  change("rle.png", EditedPng(Pixels(Read(folder + "rle.png")), false));   // RLE8
  change("sheet_chra.png", samples::MakePng(5, 4, true, 78));       // a CHR frame
  std::string list(reinterpret_cast<const char*>(Read(folder + "sheet.txt").data()),
                   Read(folder + "sheet.txt").size());
  list.replace(list.find("x:1,"), 4, "x:9,");
  for (size_t at; (at = list.find("\r\n")) != std::string::npos;) list.replace(at, 2, "\n");
  Write(edit + "sheet.txt", Bytes(list.begin(), list.end()));       // LF only
  change("text.txt", Bytes{'n', 'e', 'w'});                          // shares its data
  change("extra/added.bin", Bytes{1, 2, 3});

  ASSERT_EQ(Pack("odd.pak", "edit/odd_pak", "new.pak", png, true), PackResult::Done)
      << log_.lines[0];
  fs::create_directory(F("again"));
  fs::copy_file(F("new.pak"), F("again/odd.pak"));
  Convert("again/odd.pak", "second", png);
  const std::string second = "second/odd_pak/";

  for (const auto& [name, bytes] : edits) {
    SCOPED_TRACE(name);
    if (name == "pic.png" || name == "true.png" || name == "rle.png") {
      ExpectSamePixels(bytes, Read(second + name));
    } else {
      EXPECT_EQ(Read(second + name), bytes);
    }
  }
  std::string relisted(reinterpret_cast<const char*>(Read(second + "sheet.txt").data()),
                       Read(second + "sheet.txt").size());
  EXPECT_NE(relisted.find("x:9, y:2, width:5, height:4\r\n"), std::string::npos);
  // Every other output is what the first conversion wrote.
  for (const auto& entry : fs::recursive_directory_iterator(F(folder))) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), F(folder)).generic_string();
    bool edited = name == "sheet.txt";
    for (const auto& e : edits) edited = edited || e.first == name;
    if (edited) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(second + name), Read(folder + name));
  }
}

// A BMP edited where the conversion wrote BMP files, and a 16-bit bitmap
// whose channels hold 5 and 6 bits.
TEST_F(PackJobTest, EditedBitmapsKeepTheirDepth) {
  const Mode bmp = kModes[0];
  Write("odd.pak", OddPak(2));
  Convert("odd.pak", "first", bmp);
  fs::copy(F("first"), F("edit"), fs::copy_options::recursive);
  // The 24-bit entry edited as a 32-bit BMP of other colours.
  const Bytes replaced = samples::MakeBmp(samples::BmpKind::Rgb32, 9, 7);
  Write("edit/odd_pak/true.bmp", replaced);
  ASSERT_EQ(Pack("odd.pak", "edit/odd_pak", "new.pak", bmp), PackResult::Done);
  fs::create_directory(F("again"));
  fs::copy_file(F("new.pak"), F("again/odd.pak"));
  Convert("again/odd.pak", "second", bmp);
  const Bytes written = Read("second/odd_pak/true.bmp");
  EXPECT_EQ(LoadLe16(written.data() + 28), 24);  // the template's depth
  ExpectSamePixels(replaced, written);
}

TEST_F(PackJobTest, RefusalsMakeNothing) {
  const Mode png = kModes[1];
  Write("odd.pak", OddPak(1));
  Convert("odd.pak", "first", png);
  struct Row {
    const char* fault;
    std::function<void(PackJobTest*)> mutate;
    const char8_t* message;
    bool add = false;
  };
  const std::vector<Row> rows = {
      {"stray file", [](PackJobTest* t) { t->Write("e/odd_pak/stray.txt", {1}); },
       u8"どのエントリにも属さないファイルがあります"},
      {"second conversion beside the first",
       [](PackJobTest* t) { t->Write("e/odd_pak/_text.txt", t->Read("e/odd_pak/text.txt")); },
       u8"二度目の変換結果があります"},
      {"truncated PNG",
       [](PackJobTest* t) {
         Bytes b = t->Read("e/odd_pak/true.png");
         b.resize(b.size() / 2);
         t->Write("e/odd_pak/true.png", b);
       },
       u8"PNG画像が壊れている"},
      {"PNG that declares more pixels than any bitmap holds",
       [](PackJobTest* t) {
         Bytes b = samples::MakePng(2, 2, true);
         for (int at : {16, 20}) PutBe32(b, at, 60000);  // IHDR width and height
         PutBe32(b, 29, uint32_t(crc32(0, b.data() + 12, 17)));
         t->Write("e/odd_pak/true.png", b);
       },
       u8"PNG画像が壊れている"},
      {"list line that does not parse",
       [](PackJobTest* t) { t->Write("e/odd_pak/sheet.txt", {'x', '\n'}); }, u8"リストの行が読めない"},
      {"frame removed from the list",
       [](PackJobTest* t) {
         Bytes b = t->Read("e/odd_pak/sheet.txt");
         const std::string text(b.begin(), b.end());
         const std::string first = text.substr(0, text.find('\n') + 1);
         t->Write("e/odd_pak/sheet.txt", Bytes(first.begin(), first.end()));
       },
       u8"フレームの数がテンプレートと違います"},
      {"more colours than the palette holds",
       [](PackJobTest* t) { t->Write("e/odd_pak/pic.png", samples::MakePng(9, 7, false, 3)); },
       u8"色数がパレットの大きさを超えています"},
      {"added name without Shift-JIS", [](PackJobTest* t) { t->Write("e/odd_pak/é.txt", {1}); },
       u8"ファイル名をShift-JISにできない", true},
      {"new file exists", [](PackJobTest* t) { t->Write("new.pak", {'k', 'e', 'e', 'p'}); },
       u8"出力ファイルが既に存在します"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    fs::remove_all(F("e"));
    fs::remove(F("new.pak"));
    fs::copy(F("first"), F("e"), fs::copy_options::recursive);
    row.mutate(this);
    const bool existed = fs::exists(F("new.pak"));
    EXPECT_EQ(Pack("odd.pak", "e/odd_pak", "new.pak", png, row.add), PackResult::Refused);
    EXPECT_TRUE(log_.Has(row.message)) << (log_.lines.empty() ? "no log" : log_.lines[0]);
    if (existed) EXPECT_EQ(Read("new.pak"), (Bytes{'k', 'e', 'e', 'p'}));
    else EXPECT_FALSE(fs::exists(F("new.pak")));
    EXPECT_EQ(Read("odd.pak"), OddPak(1));
  }
}

TEST_F(PackJobTest, NoticesKeepTheStoredDataOrTellOfAMismatch) {
  const Mode png = kModes[1];
  Write("odd.pak", OddPak(1));
  Convert("odd.pak", "first", png);
  fs::remove(F("first/odd_pak/true.png"));
  ASSERT_EQ(Pack("odd.pak", "first/odd_pak", "missing.pak", png), PackResult::Done);
  EXPECT_TRUE(log_.Has(u8"ファイルがないため元のデータのままにしました"));
  EXPECT_EQ(Read("missing.pak"), OddPak(1));

  // A frame whose image no longer has the size that its list line gives.
  Write("first/odd_pak/sheet_chra.png", samples::MakePng(8, 8, true, 5));
  ASSERT_EQ(Pack("odd.pak", "first/odd_pak", "moved.pak", png), PackResult::Done);
  EXPECT_TRUE(log_.Has(u8"位置情報の幅と高さが画像の大きさと違います"));
}

// A sheet of a base image alone: its edited image replaces the old one, the
// frame count and the bytes behind it stay as they were, once.
TEST_F(PackJobTest, EditedSheetWithoutFramesKeepsItsTail) {
  Bytes sheet = samples::BuildChr(samples::MakePng(6, 5, true, 1), {}, true);
  sheet.insert(sheet.end(), {'t', 'a', 'i', 'l'});
  Write("lone.chr", sheet);
  Convert("lone.chr", "out", kModes[1]);
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(F("out/convert"))) images.push_back(entry.path());
  ASSERT_EQ(images.size(), 1u);
  const Bytes edited = samples::MakePng(4, 3, true, 9);
  test::WriteFileBytes(images[0], edited);
  ASSERT_EQ(Pack("lone.chr", "out/convert", "new.chr", kModes[1]), PackResult::Done);
  ByteWriter expected;
  expected.Text("char").U32(uint32_t(edited.size())).Raw(Bytes(edited.begin() + 8, edited.end()));
  expected.U32(0).Text("tail");
  EXPECT_EQ(Read("new.chr"), expected.bytes());
}

// Entries are compared and encoded on a pool of workers, and placed in entry
// order: the new file and the log are the same with any number of them,
// for edits (one an image far larger than its entry, which is packed
// alone), a missing file, an added file, and a refusal behind a notice.
TEST_F(PackJobTest, SameFileAndLogWithAnyNumberOfWorkers) {
  const Mode png = kModes[1];
  Write("odd.pak", OddPak(1));
  Convert("odd.pak", "first", png);
  const std::string edit = "first/odd_pak/";
  Write(edit + "img.png", samples::MakePng(300, 200, true, 77));
  Write(edit + "pic.png", EditedPng(Pixels(Read(edit + "pic.png")), false));
  Write(edit + "sheet_chra.png", samples::MakePng(5, 4, true, 78));
  Write(edit + "text.txt", Bytes{'n', 'e', 'w'});
  Write(edit + "extra/added.bin", Bytes{1, 2, 3});
  fs::remove(F(edit + "true.png"));
  const struct {
    const char* state;
    std::function<void(PackJobTest*)> mutate;
    PackResult result;
  } rows[] = {
      {"edited", [](PackJobTest*) {}, PackResult::Done},
      {"refused", [](PackJobTest* t) { t->Write("first/odd_pak/rle.png", {0x89, 'P', 'N', 'G'}); },
       PackResult::Refused},
  };
  for (const auto& row : rows) {
    row.mutate(this);
    Bytes expected;
    std::vector<std::string> expectedLog;
    for (uint32_t workers : {1u, 4u, 2u}) {
      SCOPED_TRACE(std::string(row.state) + " with " + std::to_string(workers) + " workers");
      workers_ = workers;
      const std::string out = std::string(row.state) + std::to_string(workers) + ".pak";
      ASSERT_EQ(Pack("odd.pak", "first/odd_pak", out, png, true), row.result);
      const Bytes made = row.result == PackResult::Done ? Read(out) : Bytes{};
      if (workers == 1) {
        expected = made;
        expectedLog = log_.lines;
        EXPECT_EQ(expectedLog.size(), row.result == PackResult::Done ? 1u : 2u);  // and the refusal
        if (row.result == PackResult::Done) {
          EXPECT_NE(expected, OddPak(1));
        }
        continue;
      }
      EXPECT_TRUE(made == expected);
      EXPECT_EQ(log_.lines, expectedLog);
    }
  }
}

// An archive of small bitmaps and many small files, some of them edited
// (one beyond what an edited file compared among others may hold, so it is
// packed alone), one missing, and a large file last, which keeps the listing
// and the template's copy busy while the first entries are compared: the
// new file and the log are the same with any number of workers, and a stray
// file refuses it with nothing else shown, however far the workers had come.
Bytes WidePak(uint32_t count) {
  ByteWriter body;
  std::vector<Placed> records;
  auto place = [&](const std::string& name, const Bytes& data) {
    records.push_back({name, uint32_t(body.size()), uint32_t(data.size())});
    body.Raw(data);
  };
  for (uint32_t i = 0; i < 24; ++i) {
    place("img" + std::to_string(i) + ".bmp", samples::MakeBmp(samples::BmpKind::Rgb24, 6 + i, 4));
  }
  for (uint32_t i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "file%03u.txt", i);
    place(name, Bytes(i == 7 ? 70000 : 10 + i % 50, uint8_t('a' + i % 26)));
  }
  place("last.bin", Bytes(uint32_t{12} << 20, 0x5C));
  return AssemblePak(2, records, body.bytes(), 0, std::vector<bool>(records.size(), false));
}

TEST_F(PackJobTest, ManySmallFilesPackTheSameWithAnyNumberOfWorkers) {
  const Mode png = kModes[1];
  Write("wide.pak", WidePak(150));
  Convert("wide.pak", "first", png);
  const std::string edit = "first/wide_pak/";
  const std::vector<std::pair<std::string, Bytes>> edits = {
      {"file007.txt", Bytes(90000, 'z')}, {"file010.txt", Bytes{'n', 'e', 'w'}},
      {"file140.txt", Bytes{'l', 'a', 't', 'e'}}};
  for (const auto& [name, bytes] : edits) Write(edit + name, bytes);
  const Bytes missing = Read(edit + "file100.txt");
  fs::remove(F(edit + "file100.txt"));
  fs::remove(F(edit + "img3.png"));
  const struct {
    const char* state;
    const char* stray;
    PackResult result;
    const char8_t* message;
  } rows[] = {
      {"edited", nullptr, PackResult::Done, u8"ファイルがないため元のデータのままにしました"},
      {"stray", "stray.bin", PackResult::Refused, u8"どのエントリにも属さないファイルがあります"},
  };
  for (const auto& row : rows) {
    if (row.stray) Write(edit + row.stray, {1});
    Bytes expected;
    for (uint32_t workers : {1u, 2u, 4u, 15u}) {
      SCOPED_TRACE(std::string(row.state) + " with " + std::to_string(workers) + " workers");
      workers_ = workers;
      const std::string out = std::string(row.state) + std::to_string(workers) + ".pak";
      ASSERT_EQ(Pack("wide.pak", "first/wide_pak", out, png), row.result);
      ASSERT_EQ(log_.lines.size(), row.result == PackResult::Done ? 2u : 1u) << log_.lines[0];
      EXPECT_TRUE(log_.Has(row.message)) << log_.lines[0];
      if (row.result != PackResult::Done) {
        EXPECT_FALSE(fs::exists(F(out)));
      } else if (workers == 1) {
        expected = Read(out);
      } else {
        EXPECT_TRUE(Read(out) == expected);
      }
    }
  }
  // The edits come back from the new archive, the missing file as stored.
  fs::create_directory(F("again"));
  fs::copy_file(F("edited1.pak"), F("again/wide.pak"));
  Convert("again/wide.pak", "second", png);
  for (const auto& [name, bytes] : edits) EXPECT_EQ(Read("second/wide_pak/" + name), bytes) << name;
  EXPECT_EQ(Read("second/wide_pak/file100.txt"), missing);
}

// A stop before the first entry or among them ends the repack with nothing
// made, on one thread or several.
TEST_F(PackJobTest, StopMakesNothing) {
  Write("odd.pak", OddPak(2));
  Convert("odd.pak", "first", kModes[1]);
  for (uint32_t workers : {1u, 4u}) {
    for (int stopAfter : {0, 6}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, stop after " + std::to_string(stopAfter));
      workers_ = workers;
      stopAfter_ = stopAfter;
      EXPECT_EQ(Pack("odd.pak", "first/odd_pak", "new.pak", kModes[1]), PackResult::Stopped);
      EXPECT_GT(stopQueries_, stopAfter);
      EXPECT_FALSE(fs::exists(F("new.pak")));
    }
  }
  stopAfter_ = -1;
}

TEST_F(PackJobTest, NewArchiveHoldsEveryFileOfTheFolder) {
  Write("tree/a.txt", {'a'});
  Write("tree/dir/b.bin", {1, 2, 3});
  Write("tree/empty", {});
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    PackRequest request{};
    const std::string folder = P("tree"), output = P("new" + std::to_string(version) + ".pak");
    request.folder = folder.c_str();
    request.output = output.c_str();
    request.pakVersion = version;
    JobContext* context = CreateJobContext();
    ASSERT_EQ(RunPackJob(&request, context), PackResult::Done);
    DestroyJobContext(context);
    Bytes archive = test::ReadFileBytes(test::FromNative(output));
    EXPECT_EQ(archive[0], version == 1 ? 'F' : 0);
    ByteStream* stream = CreateMemoryStream(archive.data(), uint32_t(archive.size()), STREAM_READ);
    ErrorText* error = CreateErrorText(0);
    Decoder* decoder = CreatePakDecoder("new.pak", stream, NO_SIZE_LIMIT, error);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(DecoderEntryCount(decoder), 2u);  // the empty file is a dropped record
    char* name = DecoderEntryName(decoder, 1);
    EXPECT_EQ(std::string(name), test::Native("dir/b.bin"));
    MemFree(name);
    DestroyDecoder(decoder);
    DestroyErrorText(error);
    StreamDestroy(stream);
  }
  // A folder of empty files would make an archive that no reader accepts.
  fs::remove_all(F("tree"));
  Write("tree/empty", {});
  PackRequest request{};
  const std::string folder = P("tree"), output = P("none.pak");
  request.folder = folder.c_str();
  request.output = output.c_str();
  JobContext* context = CreateJobContext();
  log_.lines.clear();
  log_.Attach(context);
  EXPECT_EQ(RunPackJob(&request, context), PackResult::Refused);
  EXPECT_TRUE(log_.Has(u8"空でないファイルがありません"));
  EXPECT_FALSE(fs::exists(test::FromNative(output)));
  DestroyJobContext(context);
}

}  // namespace
}  // namespace tova
