#include "cli/console_front_end.h"

#include <cstdio>

// The front end's one direct use of the operating system: asking whether
// stderr is a terminal, to decide whether a progress line may be drawn.

#include "platform/platform.h"

namespace tova::cli {

namespace {

// The progress line is kept within this many columns so that redrawing it
// with a carriage return never leaves wrapped remains.
constexpr size_t kProgressColumns = 79;

ConsoleFrontEnd* Self(void* userData) { return static_cast<ConsoleFrontEnd*>(userData); }

// Display columns of a UTF-8 text: East Asian wide characters take two.
size_t Columns(const std::string& text, size_t from) {
  size_t columns = 0;
  for (size_t i = from; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) length = text.size() - i;
    uint32_t code = lead;
    if (length == 2) code = ((lead & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
    if (length == 3) {
      code = ((lead & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
    }
    if (length == 4) code = 0x10000;
    const bool narrow = code < 0x1100 || (code >= 0xFF61 && code <= 0xFF9F);
    columns += narrow ? 1 : 2;
    i += length;
  }
  return columns;
}

// The index from which the text's tail fits into `room` columns, always at
// the start of a character.
size_t TailThatFits(const std::string& text, size_t room) {
  size_t start = 0;
  while (start < text.size() && Columns(text, start) > room) {
    ++start;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      ++start;
    }
  }
  return start;
}

// Control characters of a name (possible in archive entries and file names)
// are shown as %XX, like bytes without a character: they could move the
// cursor or drive the terminal, and a line break would split a log line.
std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += '%';
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}

void ClearLine(ConsoleFrontEnd* self) {
  if (!self->lineShown) return;
  std::fputs("\r\x1b[K", stderr);
  self->lineShown = false;
}

void DrawProgress(ConsoleFrontEnd* self) {
  if (!self->drawProgress) return;
  char counters[128];
  std::snprintf(counters, sizeof counters, "files %u/%u  entries %u/%u  outputs %u  ",
                self->filesDone, self->fileTotal, self->itemsDone, self->itemTotal,
                self->outputs);
  std::string line = counters;
  // The source's tail is the part that tells files apart.
  const size_t room = line.size() < kProgressColumns ? kProgressColumns - line.size() : 0;
  if (Columns(self->source, 0) <= room) {
    line += self->source;
  } else if (room > 3) {
    line += "...";
    line += self->source.substr(TailThatFits(self->source, room - 3));
  }
  std::fputs("\r\x1b[K", stderr);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  self->lineShown = true;
}

int StopQuery(void* userData) {
  const ConsoleFrontEnd* self = Self(userData);
  return self->interrupts && *self->interrupts ? 1 : 0;
}

int ImageFormatQuery(void* userData) { return Self(userData)->imageFormat; }

int CompressionLevelQuery(void* userData) { return Self(userData)->compressionLevel; }

void ShowSourceText(void* userData, const char* path) {
  ConsoleFrontEnd* self = Self(userData);
  self->source = path ? Printable(platform::Cp932ToUtf8(path)) : std::string();
  DrawProgress(self);
}

void ShowDestinationText(void*, const char*) {}

void ShowFiles(void* userData, uint32_t done, uint32_t total) {
  ConsoleFrontEnd* self = Self(userData);
  self->filesDone = done;
  self->fileTotal = total;
  DrawProgress(self);
}

void ShowItems(void* userData, uint32_t outputs, uint32_t done, uint32_t total) {
  ConsoleFrontEnd* self = Self(userData);
  self->outputs = outputs;
  self->itemsDone = done;
  self->itemTotal = total;
  DrawProgress(self);
}

void Log(void* userData, const char* message, const char* name) {
  ConsoleFrontEnd* self = Self(userData);
  if (!message && !name) return;
  ClearLine(self);
  const std::string line = Printable(platform::Cp932ToUtf8(LogLineText(message, name).c_str())) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  self->logLines += 1;
  DrawProgress(self);
}

// The console has no pause control.
void WaitWhilePausedNoop(void*) {}

void Finished(void* userData) {
  ConsoleFrontEnd* self = Self(userData);
  ClearLine(self);
  std::fflush(stderr);
  self->finishedCalls += 1;
}

}  // namespace

void AttachConsoleFrontEnd(ConsoleFrontEnd* frontEnd, JobContext* context) {
  SetStopQuery(context, StopQuery, frontEnd);
  SetImageFormatQuery(context, ImageFormatQuery, frontEnd);
  SetCompressionLevelQuery(context, CompressionLevelQuery, frontEnd);
  SetShowSource(context, ShowSourceText, frontEnd);
  SetShowDestination(context, ShowDestinationText, frontEnd);
  SetShowFileProgress(context, ShowFiles, frontEnd);
  SetShowItemProgress(context, ShowItems, frontEnd);
  SetLogMessage(context, Log, frontEnd);
  SetWaitWhilePaused(context, WaitWhilePausedNoop, frontEnd);
  SetJobFinished(context, Finished, frontEnd);
}

}  // namespace tova::cli
