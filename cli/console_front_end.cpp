#include "cli/console_front_end.h"

#include <cstdio>

// The front end's direct uses of the operating system: asking whether
// stderr is a terminal and how wide it is, to draw a progress line, and
// writing the lines (on a Windows console with the wide calls).

#include "cli/report_lines.h"
#include "job/output_listing.h"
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

// What takes the cursor to the start of an empty line in place of the
// progress line.
std::string LineEraser(const ConsoleFrontEnd& self) {
  if (self.eraseWithSequence) return "\r\x1b[K";
  // The line never fills the last column, so neither do the spaces.
  const uint32_t columns = platform::ErrorOutputColumns();
  return "\r" + std::string(columns > 1 ? columns - 1 : 1, ' ') + "\r";
}

void ClearLine(ConsoleFrontEnd* self) {
  if (!self->lineShown) return;
  platform::WriteStandardText(true, LineEraser(*self));
  self->lineShown = false;
}

// Redraws the progress line, at most ten times a second (20,000 tiny
// entries would otherwise be as many redraws); a change in between is drawn
// by a later call, or by the last one (`force`) when the job ends.
void DrawProgress(ConsoleFrontEnd* self, bool force = false) {
  if (!self->drawProgress) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && self->drawn && now - self->lastDraw < std::chrono::milliseconds(100)) {
    self->drawPending = true;
    return;
  }
  self->drawn = true;
  self->drawPending = false;
  self->lastDraw = now;
  // The last column stays free: a line that fills it would wrap on some
  // terminals, and the carriage return would then redraw below it.
  const uint32_t columns = platform::ErrorOutputColumns();
  const std::string line = ProgressLine(*self, columns > 1 ? columns - 1 : 1);
  platform::WriteStandardText(true, LineEraser(*self) + line);
  self->lineShown = true;
}

// Writes stdout's lines below any progress line, which comes back after.
void PrintLine(ConsoleFrontEnd* self, const std::string& line) {
  PrintStandardOutput(self, line + "\n");
}

// A record of -t or -v: NUL-ended in exact bytes, or a line.
void PrintRecord(ConsoleFrontEnd* self, const std::string& record) {
  PrintStandardOutput(self, record + (self->nullRecords ? '\0' : '\n'));
}

void WriteLogFile(ConsoleFrontEnd* self, ByteStream* file, const std::string& text) {
  if (!file || self->logWriteFailed) return;
  const uint32_t length = static_cast<uint32_t>(text.size());
  if (StreamWrite(file, text.data(), length) != length) self->logWriteFailed = true;
}

void NoteStdoutFailure(ConsoleFrontEnd* self) {
  if (self->stdoutFailed) return;
  self->stdoutFailed = true;
  self->stdoutProblem = platform::LastFailureText();
}

int StopQuery(void* userData) {
  const ConsoleFrontEnd* self = Self(userData);
  // Nobody reads what a run whose stdout fails would go on printing.
  return (self->interrupts && *self->interrupts) || self->stdoutFailed ? 1 : 0;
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
  if (report->alreadyThere) {
    // Not written: counted apart, named in JSON only.
    self->alreadyThere += 1;
    self->bytesThere += report->bytes;
    if (self->json) PrintLine(self, JsonOutputLine(*report, "already there"));
    DrawProgress(self);
    return;
  }
  self->bytes += report->bytes;
  self->reported += 1;
  if (self->toStdout) {
    if (self->reported == 2) {
      ClearLine(self);
      platform::WriteStandardText(true, "tovaconv: warning: more than one output goes to standard output\n");
    }
    ClearLine(self);
    if (report->bytes && (!report->contents || self->stdoutFailed ||
                          !platform::WriteStandardBytes(report->contents, report->bytes))) {
      NoteStdoutFailure(self);
    }
  } else if (self->json) {
    PrintLine(self, JsonOutputLine(*report, self->listing ? "listed" : "written"));
  } else if (self->listing) {
    PrintRecord(self, ListingRecord(*report, self->nullRecords));
  } else if (self->verbose && report->path) {
    PrintRecord(self, ListingField(report->path, self->nullRecords));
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
  if (self->drawPending) DrawProgress(self, true);  // the last state, until the summary takes its place
  ClearLine(self);
  if (self->context) {
    self->filesSkipped = self->context->filesSkipped;
    self->itemsStopped = self->context->itemsStopped;
  }
  self->finishedCalls += 1;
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

JobCounts CountsOf(const ConsoleFrontEnd& self, bool stopped) {
  JobCounts counts{};
  counts.stopped = stopped;
  counts.listing = self.listing;
  counts.filesDone = self.filesDone;
  counts.fileTotal = self.fileTotal;
  // The job counts the entries that a stop left as done; this says how far
  // it really got.
  counts.entriesDone = self.itemsDone - (self.itemsStopped < self.itemsDone ? self.itemsStopped : self.itemsDone);
  counts.entryTotal = self.itemTotal;
  counts.outputs = self.outputs;
  counts.alreadyThere = self.alreadyThere;
  counts.bytes = self.bytes;
  counts.filesSkipped = self.filesSkipped;
  counts.linesLogged = self.logLines;
  counts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - self.started).count();
  return counts;
}

std::string SummaryLine(const ConsoleFrontEnd& self, bool stopped) {
  return SummaryText(CountsOf(self, stopped));
}

void PrintStandardOutput(ConsoleFrontEnd* self, const std::string& text) {
  ClearLine(self);
  if (self->stdoutFailed) return;
  if (!platform::WriteStandardText(false, text)) NoteStdoutFailure(self);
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
