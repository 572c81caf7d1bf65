// The browser's preview: pictures decoded from the output a run writes
// (so their pixels are the converted file's), text and sounds described,
// and nothing decoded beyond the run's memory budget.
#include "ui/common/entry_preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "media/bitmap_pixels.h"
#include "samples/sample_writer.h"
#include "tests/support/temp_dir.h"
#include "ui/common/job_request.h"

namespace tova {
namespace {

namespace fs = std::filesystem;

// The callback that ListEntries calls with each batch; user is the EntryModel passed beside it,
// and the batch's contents are moved into that model.
void AppendBatch(void* user, std::vector<ListedOutput>* batch) {
  static_cast<EntryModel*>(user)->Append(std::move(*batch));
}

// The outputs as the browser's model holds them.
std::vector<ListedOutput> Listing(const std::string& path, int format) {
  EntryModel model;
  // Batches of 64 are gathered by the model before anything is read back. A failed listing is
  // recorded as a test failure, but the caller still gets what arrived.
  EXPECT_TRUE(ListEntries(path, nullptr, format, 64, AppendBatch, &model, nullptr, nullptr, nullptr));
  std::vector<ListedOutput> outputs;
  for (uint32_t i = 0; i < model.OutputCount(); ++i) outputs.push_back(model.Output(i));
  return outputs;
}

// Converts each sample in both image formats, then previews each listed picture and compares it
// with the decoded file that the run wrote. The expected pixels thus come from the disk, not from
// the preview.
TEST(EntryPreview, PicturesHaveTheConvertedOutputsPixels) {
  test::TempDir dir;
  std::vector<samples::SampleFile> set = samples::BuildSampleSet();
  for (const samples::SampleFile& sample : set) test::WriteFileBytes(dir.path() / sample.fileName, sample.bytes);
  for (int format : {IMAGE_FORMAT_BMP, IMAGE_FORMAT_PNG}) {
    const fs::path out = dir.path() / ("out" + std::to_string(format));
    for (const samples::SampleFile& sample : set) {
      const std::string path = (dir.path() / sample.fileName).string();
      const char* failure = nullptr;
      ConversionJob* job = CreateJobForInputs({path}, out.string().c_str(), &failure);
      ASSERT_NE(job, nullptr);
      // The query reads the format through a pointer to the loop variable, which must outlive the
      // run; the job finishes inside the same iteration.
      job->jobContext->imageFormatQuery = {[](void* user) { return *static_cast<int*>(user); }, &format};
      RunConversionJob(job);
      int pictures = 0;
      // This relies on the listing giving a sheet before its frames: the name is remembered at the
      // sheet and reused for each frame that follows.
      std::string sheet;  // a frame is shown on its sheet
      for (const ListedOutput& output : Listing(path, format)) {
        if (output.kind == "chr-sheet") sheet = output.output;
        const std::string name = output.kind == "chr-frame" ? sheet : output.output;
        const bool png = name.ends_with(".png");
        if (!png && !name.ends_with(".bmp")) continue;
        EntryPreview preview;
        ASSERT_TRUE(PreviewOutput(path, output, format, &preview));
        const std::vector<uint8_t> file = test::ReadFileBytes(out / name);
        if (preview.kind == PreviewKind::TooLarge) {
          // The samples' 4400 x 4400 bitmap: 74 MiB of pixels for a 2.3 MiB file.
          EXPECT_NE(name.find("large"), std::string::npos) << name;
          // Without pixels there is nothing to compare, and the entry does not count as a picture.
          continue;
        }
        ASSERT_EQ(preview.kind, PreviewKind::Image) << name << " " << preview.caption;
        BgraImage expected{};
        // The decoder follows the output's extension. Both fill a BgraImage, so one comparison of
        // size and pixels serves PNG and BMP.
        ASSERT_TRUE(png ? DecodePng(file.data(), static_cast<uint32_t>(file.size()), &expected)
                        : BitmapToBgra(file.data(), static_cast<uint32_t>(file.size()), &expected))
            << name;
        EXPECT_EQ(preview.image.width, expected.width) << name;
        EXPECT_EQ(preview.image.height, expected.height) << name;
        EXPECT_EQ(preview.image.pixels, expected.pixels) << name;
        EXPECT_NE(preview.caption.find(std::to_string(expected.width) + "x" + std::to_string(expected.height)), std::string::npos) << preview.caption;
        EXPECT_EQ(preview.hasFrame, output.kind == "chr-frame") << output.output;
        ++pictures;
      }
      if (sample.fileName.ends_with(".pak")) {
        // Outputs that are not pictures are skipped above, so a listing without pictures would
        // pass unnoticed; an archive must yield at least four.
        EXPECT_GT(pictures, 3) << sample.fileName;
      }
    }
  }
}

// A frame is previewed as its sheet with the frame's rectangle, the one its
// line of the sheet's list gives, in a PAK member and in a file of its own.
TEST(EntryPreview, FramesAreOutlinedOnTheirSheet) {
  test::TempDir dir;
  const samples::Bytes sheet = samples::MakePng(20, 16, true, 7);
  // The frames share a name, lack one, or lie outside the 20x16 sheet, so neither the name nor
  // clipping to the sheet can give the expected rectangles.
  const std::vector<samples::ChrFrameSpec> frames{
      {"walk", 2, 3, 5, 4, samples::MakePng(5, 4, true, 1)},
      {"", 12, 0, 8, 16, samples::MakePng(8, 16, false, 2)},
      {"walk", 30, 40, 6, 6, samples::MakePng(6, 6, false, 3)},  // placed beyond the sheet
  };
  const samples::Bytes chr = samples::BuildChr(sheet, frames);
  test::WriteFileBytes(dir.path() / "hero.chr", chr);
  test::WriteFileBytes(dir.path() / "chara.pak", samples::BuildPakV2({{"a.txt", {'a'}}, {"hero.chr", chr}}));
  BgraImage expected{};
  ASSERT_TRUE(DecodePng(sheet.data(), static_cast<uint32_t>(sheet.size()), &expected));
  for (const char* file : {"hero.chr", "chara.pak"}) {
    const std::string path = (dir.path() / file).string();
    std::vector<FrameRectangle> seen;
    for (const ListedOutput& output : Listing(path, IMAGE_FORMAT_PNG)) {
      EntryPreview preview;
      ASSERT_TRUE(PreviewOutput(path, output, IMAGE_FORMAT_PNG, &preview));
      // Only frames carry a rectangle; the sheet itself and the other outputs must not.
      if (output.kind != "chr-frame") {
        EXPECT_FALSE(preview.hasFrame) << output.output;
        continue;
      }
      ASSERT_EQ(preview.kind, PreviewKind::Image) << output.output;
      ASSERT_TRUE(preview.hasFrame) << output.output;
      EXPECT_EQ(preview.image.pixels, expected.pixels) << output.output;
      const FrameRectangle& frame = preview.frame;
      // The caption leads with the frame's own size and ends with the sheet's; the first frame
      // reads "5x4 chr-frame x:2 y:3 (chr-sheet 20x16)".
      EXPECT_EQ(preview.caption, std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                     " chr-frame x:" + std::to_string(frame.x) + " y:" +
                                     std::to_string(frame.y) + " (chr-sheet 20x16)");
      seen.push_back(frame);
    }
    // The count is asserted first because the loop below indexes seen by the frame's number. The
    // rectangles must also come in the order in which the frames were stored.
    ASSERT_EQ(seen.size(), frames.size()) << file;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(seen[i], (FrameRectangle{frames[i].x, frames[i].y, frames[i].width, frames[i].height}))
          << file << " frame " << i;
    }
  }
}

TEST(EntryPreview, FrameFromList) {
  // In the second line the name itself holds ", x:9, y:9.png". Only the last four fields are the
  // rectangle, so the right answer is 10, 0, 65535, 7.
  const std::string list =
      "a.png, x:1, y:2, width:3, height:4\r\n"
      "b, x:9, y:9.png, x:10, y:0, width:65535, height:7\r\n";  // a name that looks like a line
  // The count must match the list's complete lines: with two lines, counts of 1 and 3 both fail
  // even for index 0. The overflow case uses 4294967296, which is 2^32, one more than a uint32_t
  // holds.
  struct Case {
    const char* name;
    std::string list;
    uint32_t index, count;
    bool read;
    FrameRectangle frame;
  } cases[] = {
      {"first", list, 0, 2, true, {1, 2, 3, 4}},
      {"read from the end", list, 1, 2, true, {10, 0, 65535, 7}},
      {"index past the frames", list, 2, 2, false, {}},
      {"fewer frames than lines", list, 0, 1, false, {}},
      {"more frames than lines", list, 0, 3, false, {}},
      {"last line unfinished", list.substr(0, list.size() - 2), 0, 2, false, {}},
      {"field missing", "a, x:1, y:2, width:3\r\n", 0, 1, false, {}},
      {"text after the height", "a, x:1, y:2, width:3, height:4 \r\n", 0, 1, false, {}},
      {"no digits", "a, x:, y:2, width:3, height:4\r\n", 0, 1, false, {}},
      {"beyond 32 bits", "a, x:4294967296, y:2, width:3, height:4\r\n", 0, 1, false, {}},
      {"empty list", "", 0, 0, false, {}},
  };
  for (const Case& c : cases) {
    // Values that no case expects show whether a failed read wrote to the frame.
    FrameRectangle frame{99, 99, 99, 99};
    EXPECT_EQ(FrameFromList(c.list, c.index, c.count, &frame), c.read) << c.name;
    if (c.read) EXPECT_EQ(frame, c.frame) << c.name;
    else EXPECT_EQ(frame, (FrameRectangle{99, 99, 99, 99})) << c.name;  // untouched
  }
}

TEST(EntryPreview, TextAndSoundsAreDescribed) {
  test::TempDir dir;
  const fs::path file = dir.path() / "mixed.pak";
  const std::string sjis = samples::Sjis(u8"こんにちは");
  test::WriteFileBytes(file, samples::BuildPakV2({{"a.txt", samples::Bytes(sjis.begin(), sjis.end())},
                                                  {"se/click.wav", samples::MakeWave(800)},
                                                  {"bgm.ogg", samples::MakeOgg()}}));
  // Previews are keyed by member name, which works because the three names differ.
  std::map<std::string, EntryPreview> previews;
  for (const ListedOutput& output : Listing(file.string(), IMAGE_FORMAT_BMP)) {
    ASSERT_TRUE(PreviewOutput(file.string(), output, IMAGE_FORMAT_BMP, &previews[output.member]));
  }
  EXPECT_EQ(previews["a.txt"].kind, PreviewKind::Text);
  // The member is stored in code page 932, while the preview's text is UTF-8.
  EXPECT_EQ(previews["a.txt"].text, std::string(reinterpret_cast<const char*>(u8"こんにちは")));
  EXPECT_EQ(previews["se/click.wav"].kind, PreviewKind::Sound);
  // rfind with position 0 tests for a prefix, so the rate and length that follow are left open
  // here.
  EXPECT_EQ(previews["se/click.wav"].text.rfind("WAVE PCM ", 0), 0u) << previews["se/click.wav"].text;
  EXPECT_FALSE(previews["se/click.wav"].bytes.empty());  // kept for playing
  EXPECT_EQ(previews["bgm.ogg"].kind, PreviewKind::Sound);
  EXPECT_EQ(previews["bgm.ogg"].text, "Ogg");  // the sample stream is no Vorbis
}

TEST(EntryPreview, SoundHeaders) {
  // 8000 Hz, 16 bit, mono: 16000 bytes a second.
  auto wave = [](uint32_t dataBytes, uint32_t declared) {
    // Numbers are little-endian: 0x40, 0x1F is 8000 Hz and 0x80, 0x3E is 16000 bytes a second. The
    // RIFF size stays 0, so the description cannot depend on it.
    std::vector<uint8_t> w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                              'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                              0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,
                              'd', 'a', 't', 'a'};
    for (int k = 0; k < 4; ++k) w.push_back(static_cast<uint8_t>(declared >> (8 * k)));
    // The data really present is set apart from the declared size, so the two can disagree; the
    // added bytes are zero.
    w.resize(w.size() + dataBytes);
    return w;
  };
  std::string text;
  std::vector<uint8_t> whole = wave(8000, 8000);
  ASSERT_TRUE(DescribeWave(whole.data(), whole.size(), &text));
  // 8000 bytes at 16000 a second last 0.50 s.
  EXPECT_EQ(text, "WAVE PCM 8000 Hz 16 bit 1 ch 0.50 s");
  // A data chunk that declares more than there is counts what is there.
  std::vector<uint8_t> cut = wave(4000, 0xFFFFFFFF);
  ASSERT_TRUE(DescribeWave(cut.data(), cut.size(), &text));
  // The 4000 bytes present give 0.25 s, whatever the declared 0xFFFFFFFF says.
  EXPECT_EQ(text, "WAVE PCM 8000 Hz 16 bit 1 ch 0.25 s");
  // Twenty bytes are the 12 of the RIFF header and the 8 of the format chunk's header, so none of
  // its fields are there.
  EXPECT_FALSE(DescribeWave(whole.data(), 20, &text));  // no whole format chunk
  EXPECT_FALSE(DescribeOgg(whole.data(), whole.size(), &text));

  // A Vorbis identification page (44100 Hz, 2 channels), then a last page
  // at granule 66150: 1.5 s.
  auto page = [](uint64_t granule, const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> p = {'O', 'g', 'g', 'S', 0, 0};
    for (int k = 0; k < 8; ++k) p.push_back(static_cast<uint8_t>(granule >> (8 * k)));
    p.resize(p.size() + 12, 0);  // serial, sequence, checksum
    // One segment, whose length is the next byte. That holds a packet of up to 254 bytes; the
    // packets here have 30 and 1.
    p.push_back(1);
    p.push_back(static_cast<uint8_t>(packet.size()));
    p.insert(p.end(), packet.begin(), packet.end());
    return p;
  };
  // After the packet type and "vorbis" come four version bytes, the channel count 2, and the rate
  // 0x44, 0xAC, which is 44100 in little-endian order.
  std::vector<uint8_t> ogg = page(0, {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 2, 0x44, 0xAC, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const std::vector<uint8_t> last = page(66150, {5});
  ogg.insert(ogg.end(), last.begin(), last.end());
  ASSERT_TRUE(DescribeOgg(ogg.data(), ogg.size(), &text));
  // The last page's granule position counts samples: 66150 / 44100 = 1.50 s.
  EXPECT_EQ(text, "Ogg Vorbis 44100 Hz 2 ch 1.50 s");
}

TEST(EntryPreview, PicturesBeyondTheBudgetAreNotDecoded) {
  // A bitmap that declares more rows than a budget allows for its bytes.
  EXPECT_GT(PreviewPixelLimit(100), uint64_t{64} << 20);
  test::TempDir dir;
  const fs::path file = dir.path() / "big.pak";
  // 1-bit, 16384 x 16384: 32 MiB of pixel data as a file, 1 GiB as pixels.
  test::WriteFileBytes(file, samples::BuildPakV2({{"big.bmp", samples::MakeBmp(samples::BmpKind::Palette1, 16384, 16384)}}));
  const std::vector<ListedOutput> outputs = Listing(file.string(), IMAGE_FORMAT_BMP);
  // Asserted, since outputs[0] is read next.
  ASSERT_EQ(outputs.size(), 1u);
  EntryPreview preview;
  // Being too large is a result, not a failure: the call returns true and the kind tells the
  // reason, with no pixels left in the image.
  ASSERT_TRUE(PreviewOutput(file.string(), outputs[0], IMAGE_FORMAT_BMP, &preview));
  EXPECT_EQ(preview.kind, PreviewKind::TooLarge);
  EXPECT_TRUE(preview.image.pixels.empty());
}

}  // namespace
}  // namespace tova
