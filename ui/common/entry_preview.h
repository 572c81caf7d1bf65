// The preview of one entry of the browser: the output a run would write for
// it, made by the core's listing mode (nothing is written) and then shown as
// what it is. Pictures are decoded from that output (libpng's reader for
// PNG, the bitmap reader for BMP, which a run has already expanded from a
// palette or run-length data), so the preview's pixels are the converted
// file's; text is code page 932 shown as UTF-8; Ogg and WAVE give their
// format and duration from their headers. A CHR frame is shown on its sheet:
// the preview holds the sheet's pixels and the frame's rectangle as the
// sheet's list gives it. One preview is held at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/png_decoder.h"
#include "ui/common/entry_model.h"

namespace tova {

enum class PreviewKind {
  None,      // nothing to show (data of no known kind)
  Image,     // `image` holds the pixels
  Text,      // `text` holds the text (UTF-8)
  Sound,     // `text` describes the sound
  TooLarge,  // the picture would not fit the run's memory budget
  Failed,    // the entry could not be read or decoded
};

// A frame's place on its sheet, in the sheet's pixels (it may reach past
// the sheet's edges: the list says where the game puts it).
struct FrameRectangle {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FrameRectangle&) const = default;
};

struct EntryPreview {
  PreviewKind kind = PreviewKind::None;
  BgraImage image{};           // for a CHR frame: its sheet
  bool hasFrame = false;       // `frame` outlines a CHR frame on `image`
  FrameRectangle frame{};
  std::string text;
  std::string caption;         // "48x32 png", "WAVE 22050 Hz 16 bit 2 ch 1.50 s", ...
  std::vector<uint8_t> bytes;  // the output's bytes, for playing a WAVE
};

// Previews `output` of the file at `path` (as listed with `imageFormat`, in
// an entry model, which numbers the outputs of each entry).
// True when a preview (of any kind, also TooLarge or Failed) was made.
bool PreviewOutput(const std::string& path, const ListedOutput& output, int imageFormat,
                   EntryPreview* preview);

// The pieces, for data already in memory.
// The largest picture (width x height x 4 bytes) that a preview decodes for
// an output of `bytes` bytes: what the run's budget allows for its entry.
uint64_t PreviewPixelLimit(uint64_t bytes);
// Frame `index` (0 for the first) of a CHR list as its line gives it;
// false when the list has no such line or the line is not a list's. A frame
// name may hold anything, so each line is read from its end, and the list
// must hold exactly `frameCount` lines.
bool FrameFromList(const std::string& list, uint32_t index, uint32_t frameCount,
                   FrameRectangle* frame);
// Describes a RIFF WAVE file ("WAVE 22050 Hz 16 bit 1 ch 0.04 s"); false
// when its format chunk cannot be read.
bool DescribeWave(const uint8_t* data, size_t length, std::string* text);
// Describes an Ogg stream: for Vorbis its rate and channels from the
// identification header and the duration from the last page's granule
// position, else just "Ogg". False when it does not start with a page.
bool DescribeOgg(const uint8_t* data, size_t length, std::string* text);

}  // namespace tova
