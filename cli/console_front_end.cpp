#include "cli/console_front_end.h"

#include <cstdio>

// The front end's direct uses of the operating system: asking whether
// stderr is a terminal and how wide it is, to draw a progress line, and
// writing the lines (on a Windows console with the wide calls).

#include "cli/report_lines.h"
#include "platform/platform.h"

namespace tova::cli {

namespace {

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

void ClearLine(ConsoleFrontEnd* self) {
  if (!self->lineShown) return;
  platform::WriteStandardText(true, "\r\x1b[K");
  self->lineShown = false;
}

void DrawProgress(ConsoleFrontEnd* self) {
  if (!self->drawProgress) return;
  // The last column stays free: a line that fills it would wrap on some
  // terminals, and the carriage return would then redraw below it.
  const uint32_t columns = platform::ErrorOutputColumns();
  const std::string line = ProgressLine(*self, columns > 1 ? columns - 1 : 1);
  platform::WriteStandardText(true, "\r\x1b[K" + line);
  self->lineShown = true;
}

// Writes stdout's lines below any progress line, which comes back after.
void PrintLine(ConsoleFrontEnd* self, const std::string& line) {
  ClearLine(self);
  platform::WriteStandardText(false, line + "\n");
}

void WriteLogFile(ConsoleFrontEnd* self, ByteStream* file, const std::string& text) {
  if (!file || self->logWriteFailed) return;
  const uint32_t length = static_cast<uint32_t>(text.size());
  if (StreamWrite(file, text.data(), length) != length) self->logWriteFailed = true;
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

void ShowOutputReport(void* userData, const OutputReport* report) {
  ConsoleFrontEnd* self = Self(userData);
  self->bytes += report->bytes;
  if (self->json) {
    PrintLine(self, JsonOutputLine(*report, !self->listing));
  } else if (self->listing) {
    PrintLine(self, ListLine(*report));
  } else if (self->verbose && report->path) {
    PrintLine(self, report->path);  // the exact bytes, as the file system has them
  } else {
    return;
  }
  DrawProgress(self);
}

void Log(void* userData, const char* message, const char* name) {
  ConsoleFrontEnd* self = Self(userData);
  if (!message && !name) return;
  ClearLine(self);
  const std::string text = LogLineText(message, name);
  const std::string line = Printable(platform::Cp932ToUtf8(text.c_str()));
  platform::WriteStandardText(true, line + "\n");
  // Code page 932 has no control character among its trail bytes, so the
  // escapes cannot cut a character.
  WriteLogFile(self, self->logCp932, Printable(text) + "\r\n");
  WriteLogFile(self, self->logUtf8, line + "\n");
  if (self->json) PrintLine(self, JsonLogLine(message, name));
  self->logLines += 1;
  DrawProgress(self);
}

// The console has no pause control.
void WaitWhilePausedNoop(void*) {}

void Finished(void* userData) {
  ConsoleFrontEnd* self = Self(userData);
  ClearLine(self);
  if (self->context) self->filesSkipped = self->context->filesSkipped;
  self->finishedCalls += 1;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string ProgressLine(const ConsoleFrontEnd& self, size_t columns) {
  char counters[128];
  std::snprintf(counters, sizeof counters, "files %u/%u  entries %u/%u  outputs %u  ",
                self.filesDone, self.fileTotal, self.itemsDone, self.itemTotal, self.outputs);
  std::string line = counters;
  if (line.size() > columns) return line.substr(0, columns);
  // The source's tail is the part that tells files apart.
  const size_t room = columns - line.size();
  if (Columns(self.source, 0) <= room) {
    line += self.source;
  } else if (room > 3) {
    line += "...";
    line += self.source.substr(TailThatFits(self.source, room - 3));
  }
  return line;
}

std::string SummaryLine(const ConsoleFrontEnd& self, bool stopped) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - self.started).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  const char* verb = self.listing ? "listed" : "written";
  return std::string("tovaconv: ") + (stopped ? "stopped: " : "") + "files " +
         std::to_string(self.filesDone) + "/" + std::to_string(self.fileTotal) + ", entries " +
         std::to_string(self.itemsDone) + "/" + std::to_string(self.itemTotal) + ", " +
         Plural(self.outputs, "output ", "outputs ") + verb + ", " +
         Plural(self.bytes, "byte ", "bytes ") + verb + ", " +
         Plural(self.filesSkipped, "file skipped", "files skipped") + ", " +
         Plural(self.logLines, "line logged", "lines logged") + ", " + time;
}

void AttachConsoleFrontEnd(ConsoleFrontEnd* frontEnd, JobContext* context) {
  frontEnd->context = context;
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
  SetShowOutput(context, ShowOutputReport, frontEnd);
}

}  // namespace tova::cli
