#include "ui/common/entry_preview.h"

#include <cstdio>

#include "job/conversion_pool.h"
#include "job/entry_filter.h"
#include "media/bitmap_pixels.h"
#include "media/bitmap_reader.h"
#include "platform/platform.h"
#include "ui/common/job_request.h"

namespace tova {
namespace {

uint32_t Le32(const uint8_t* p) { return LoadLe32(p); }
uint16_t Le16(const uint8_t* p) { return LoadLe16(p); }
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool EndsWith(const std::string& text, const char* end) {
  const std::string tail = end;
  if (text.size() < tail.size()) return false;
  std::string last = text.substr(text.size() - tail.size());
  for (char& c : last) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return last == tail;
}

std::string Seconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// The width and height a PNG file or a bitmap file image declares.
bool PictureSize(const std::vector<uint8_t>& data, bool png, uint64_t* width, uint64_t* height) {
  if (png) {
    if (data.size() < 24) return false;
    *width = Be32(&data[16]);
    *height = Be32(&data[20]);
    return true;
  }
  if (data.size() < 14 + 40) return false;
  const BitmapInfo info = ReadBitmapInfo(&data[14]);
  *width = info.width;
  *height = info.rows;
  return true;
}

// The entry's outputs come in the order of the whole listing; listed
// alone, the entry may get other names (no earlier entry took one), so the
// output is found by its place. For a CHR frame the sheet and the list of
// the same group are kept too, and the frames before it counted.
struct Capture {
  uint32_t wanted;
  uint32_t seen;
  std::vector<uint8_t>* bytes;
  bool found;
  bool frame;                  // the wanted output is a CHR frame
  std::vector<uint8_t> sheet;  // the group's sheet (its first output)
  bool haveSheet;
  std::string list;            // the group's list
  bool haveList;
  uint32_t framesBefore;       // frames reported before the wanted one
  uint32_t frames;             // all frames reported
};

void KeepContents(const OutputReport* report, std::vector<uint8_t>* bytes) {
  if (report->contents) bytes->assign(report->contents, report->contents + report->bytes);
}

void KeepWanted(void* user, const OutputReport* report) {
  Capture* capture = static_cast<Capture*>(user);
  const uint32_t place = capture->seen++;
  const std::string kind = report->kind ? report->kind : "";
  if (capture->frame) {
    if (place == 0 && kind == "chr-sheet") {
      KeepContents(report, &capture->sheet);
      capture->haveSheet = report->contents != nullptr;
    } else if (kind == "chr-frame") {
      if (place < capture->wanted) ++capture->framesBefore;
      ++capture->frames;
    } else if (kind == "chr-list" && report->contents && !capture->haveList) {
      capture->list.assign(reinterpret_cast<const char*>(report->contents), report->bytes);
      capture->haveList = true;
    }
  }
  if (capture->found || place != capture->wanted) return;
  capture->found = true;
  KeepContents(report, capture->bytes);
}

// Reads "NNN" from `text` at `at`, moving past it; false when no digit or
// beyond 32 bits.
bool ReadNumber(const std::string& text, size_t* at, uint32_t* value) {
  uint64_t number = 0;
  size_t i = *at;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > 0xFFFFFFFF) return false;
  }
  if (i == *at) return false;
  *at = i;
  *value = static_cast<uint32_t>(number);
  return true;
}

bool ReadField(const std::string& text, size_t* at, const char* label, uint32_t* value) {
  const std::string expected = label;
  if (text.compare(*at, expected.size(), expected) != 0) return false;
  *at += expected.size();
  return ReadNumber(text, at, value);
}

int QueryFormat(void* user) { return *static_cast<const int*>(user); }

}  // namespace

uint64_t PreviewPixelLimit(uint64_t bytes) {
  return MEMORY_BUDGET_SLACK + MEMORY_BUDGET_FACTOR * bytes;
}

bool FrameFromList(const std::string& list, uint32_t index, uint32_t frameCount,
                   FrameRectangle* frame) {
  if (!frame || index >= frameCount) return false;
  std::vector<std::string> lines;
  for (size_t start = 0; start < list.size();) {
    const size_t end = list.find("\r\n", start);
    if (end == std::string::npos) return false;  // every line ends in CR LF
    lines.push_back(list.substr(start, end - start));
    start = end + 2;
  }
  if (lines.size() != frameCount) return false;
  const std::string& line = lines[index];
  size_t at = line.rfind(", x:");
  if (at == std::string::npos) return false;
  FrameRectangle read;
  if (!ReadField(line, &at, ", x:", &read.x) || !ReadField(line, &at, ", y:", &read.y) ||
      !ReadField(line, &at, ", width:", &read.width) ||
      !ReadField(line, &at, ", height:", &read.height) || at != line.size())
    return false;
  *frame = read;
  return true;
}

bool DescribeWave(const uint8_t* data, size_t length, std::string* text) {
  if (!data || length < 12 || Le32(data) != 0x46464952 || Le32(data + 8) != 0x45564157) return false;
  uint32_t rate = 0, byteRate = 0;
  uint16_t channels = 0, bits = 0, format = 0;
  uint64_t dataBytes = 0;
  bool haveFormat = false, haveData = false;
  for (size_t at = 12; at + 8 <= length;) {
    const uint32_t id = Le32(data + at);
    const uint32_t size = Le32(data + at + 4);
    const size_t body = at + 8;
    if (id == 0x20746D66 && size >= 16 && body + 16 <= length) {  // "fmt "
      format = Le16(data + body);
      channels = Le16(data + body + 2);
      rate = Le32(data + body + 4);
      byteRate = Le32(data + body + 8);
      bits = Le16(data + body + 14);
      haveFormat = true;
    } else if (id == 0x61746164) {  // "data": a truncated one counts what is there
      dataBytes = size <= length - body ? size : length - body;
      haveData = true;
    }
    if (size > length - body) break;
    at = body + size + (size & 1);
  }
  if (!haveFormat) return false;
  std::string out = "WAVE ";
  out += format == 1 ? "PCM " : "format " + std::to_string(format) + " ";
  out += std::to_string(rate) + " Hz " + std::to_string(bits) + " bit " +
         std::to_string(channels) + " ch";
  if (haveData && byteRate) out += " " + Seconds(static_cast<double>(dataBytes) / byteRate);
  *text = out;
  return true;
}

bool DescribeOgg(const uint8_t* data, size_t length, std::string* text) {
  // The first page carries the Vorbis identification header.
  if (!data || length < 27 || data[0] != 'O' || data[1] != 'g' || data[2] != 'g' || data[3] != 'S')
    return false;
  const size_t segments = data[26];
  const size_t packet = 27 + segments;
  const bool vorbis = packet + 16 <= length && data[packet] == 1 &&
                      std::string(reinterpret_cast<const char*>(data + packet + 1), 6) == "vorbis";
  if (!vorbis) {
    *text = "Ogg";  // another codec: its header is not ours to read
    return true;
  }
  const uint8_t channels = data[packet + 11];
  const uint32_t rate = Le32(data + packet + 12);
  // The granule position of the last page is the stream's length in samples.
  uint64_t granule = 0;
  for (size_t at = length - 27;; --at) {
    if (data[at] == 'O' && data[at + 1] == 'g' && data[at + 2] == 'g' && data[at + 3] == 'S') {
      granule = uint64_t{Le32(data + at + 6)} | uint64_t{Le32(data + at + 10)} << 32;
      break;
    }
    if (at == 0) break;
  }
  std::string out = "Ogg Vorbis " + std::to_string(rate) + " Hz " + std::to_string(channels) + " ch";
  if (rate && granule != ~uint64_t{0}) out += " " + Seconds(static_cast<double>(granule) / rate);
  *text = out;
  return true;
}

bool PreviewOutput(const std::string& path, const ListedOutput& output, int imageFormat,
                   EntryPreview* preview) {
  if (!preview) return false;
  *preview = EntryPreview{};
  // The listing of this one member, keeping its outputs' bytes.
  ConversionJob* job = CreateJobForInputs({path}, nullptr, nullptr);
  if (!job) return false;
  EntryFilter filter;
  if (output.hasMember) ChooseEntryIndex(&filter, output.memberIndex);
  std::vector<uint8_t> bytes;
  Capture capture{output.ordinal, 0, &bytes, false, output.kind == "chr-frame", {}, false, {},
                  false, 0, 0};
  int format = imageFormat;
  JobContext* context = job->jobContext;
  context->listOnly = true;
  context->keepListedBytes = true;
  context->entryFilter = output.hasMember ? &filter : nullptr;
  job->workerCount = 1;  // one output held at a time
  SetShowOutput(context, KeepWanted, &capture);
  SetImageFormatQuery(context, QueryFormat, &format);
  RunConversionJob(job);

  preview->caption = output.kind;
  if (!capture.found) {
    preview->kind = PreviewKind::Failed;
    return true;
  }
  const std::string& name = output.output;
  // A frame is shown on its sheet when the list places it; else alone.
  FrameRectangle frame;
  if (capture.frame && capture.haveSheet && capture.haveList &&
      FrameFromList(capture.list, capture.framesBefore, capture.frames, &frame)) {
    bytes = std::move(capture.sheet);
    preview->hasFrame = true;
    preview->frame = frame;
  }
  capture.sheet = {};
  capture.list = {};
  const bool png = preview->hasFrame ? bytes.size() >= 8 && bytes[1] == 'P' && bytes[2] == 'N' &&
                                           bytes[3] == 'G'
                                     : EndsWith(name, ".png");
  const bool bmp = preview->hasFrame ? !png : EndsWith(name, ".bmp");
  if (png || bmp) {
    uint64_t width = 0, height = 0;
    if (!PictureSize(bytes, png, &width, &height)) {
      preview->kind = PreviewKind::Failed;
      return true;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (preview->hasFrame) {
      // The frame's size and place, then the sheet it is shown on.
      preview->caption = std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                         output.kind + " x:" + std::to_string(frame.x) + " y:" +
                         std::to_string(frame.y) + " (chr-sheet " + size + ")";
    } else if (output.kind.find(size) == std::string::npos) {
      // A bitmap's kind already names its size.
      preview->caption = size + " " + output.kind;
    }
    if (width * height * 4 > PreviewPixelLimit(bytes.size())) {
      preview->kind = PreviewKind::TooLarge;
      return true;
    }
    const int decoded = png ? DecodePng(bytes.data(), static_cast<uint32_t>(bytes.size()), &preview->image)
                            : BitmapToBgra(bytes.data(), static_cast<uint32_t>(bytes.size()), &preview->image);
    preview->kind = decoded ? PreviewKind::Image : PreviewKind::Failed;
    return true;
  }
  std::string sound;
  if (EndsWith(name, ".wav") && DescribeWave(bytes.data(), bytes.size(), &sound)) {
    preview->kind = PreviewKind::Sound;
    preview->text = sound;
    preview->bytes = std::move(bytes);
    return true;
  }
  if (EndsWith(name, ".ogg") && DescribeOgg(bytes.data(), bytes.size(), &sound)) {
    preview->kind = PreviewKind::Sound;
    preview->text = sound;
    return true;
  }
  if (EndsWith(name, ".txt") || output.kind == "text" || output.kind == "chr-list") {
    const std::string text(bytes.begin(), bytes.end());
    if (text.find('\0') == std::string::npos) {
      preview->kind = PreviewKind::Text;
      preview->text = platform::Cp932ToUtf8(text.c_str());
    }
  }
  return true;
}

}  // namespace tova
