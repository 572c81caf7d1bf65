/*
 * Builds each line as a finished string and leaves printing to the caller; nothing here keeps
 * state between calls. The JSON builders join fixed keys by hand and pass text values through one
 * quoting helper, while counts go in as bare numbers. Paths and log text are turned from CP932
 * into UTF-8 before they are quoted. The plain summary draws on the same counts as the JSON one,
 * but words them for a reader.
 */
#include "cli/report_lines.h"

#include <cstdio>

#include "platform/platform.h"
#include "runtime/display_path.h"

namespace tova::cli {

namespace {

const char kHex[] = "0123456789ABCDEF";

std::string Utf8Display(const char* native) {
  return platform::Cp932ToUtf8(DisplayPath(native).c_str());
}

// Only a count of exactly 1 takes the singular, so zero reads as "0 files skipped".
std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string shown;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20;
    // the unsigned copy keeps multibyte text out of the escapes.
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

// Text must be UTF-8 before it gets here: the second byte of a CP932 character can be 0x5C, which
// would be escaped as a backslash and split the character.
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0x0F];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes fill 24 bits, read back as four 6-bit digits. Missing bytes stay zero and their
    // digits become '=': the single byte "M" (0x4D) gives 19, 16 and two pads, "TQ==".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    text += i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return text;
}

std::string JsonOutputLine(const OutputReport& report, const char* status) {
  std::string line = "{\"type\":\"output\",\"kind\":" + JsonString(report.kind ? report.kind : "data");
  line += ",\"entry\":";
  line += report.member ? JsonString(report.member) : std::string("null");
  line += ",\"size\":";
  line += report.sizeKnown ? std::to_string(report.size) : std::string("null");
  const char* path = report.relativePath ? report.relativePath : "";
  const std::string shown = Utf8Display(path);
  line += ",\"output\":" + JsonString(shown);
  // Compares raw bytes, so a path changed by display or conversion also travels in base64, which
  // can carry bytes that are not valid UTF-8.
  if (shown != path) line += ",\"output_bytes\":\"" + Base64(path) + "\"";
  line += ",\"bytes\":" + std::to_string(report.bytes);
  line += ",\"status\":" + JsonString(status);
  return line + "}";
}

std::string JsonLogLine(const char* message, const char* name) {
  std::string line = "{\"type\":\"log\",\"name\":";
  // A null name becomes JSON null, whereas a null message becomes an empty string.
  line += name ? JsonString(platform::Cp932ToUtf8(name)) : std::string("null");
  line += ",\"message\":" + JsonString(platform::Cp932ToUtf8(message ? message : ""));
  line += ",\"line\":" + JsonString(platform::Cp932ToUtf8(LogLineText(message, name).c_str()));
  return line + "}";
}

std::string JsonSummaryLine(const JobCounts& c) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", c.seconds);
  return std::string("{\"type\":\"summary\",\"stopped\":") + (c.stopped ? "true" : "false") +
         ",\"listing\":" + (c.listing ? "true" : "false") +
         ",\"files_done\":" + std::to_string(c.filesDone) + ",\"files_total\":" + std::to_string(c.fileTotal) +
         ",\"entries_done\":" + std::to_string(c.entriesDone) +
         ",\"entries_total\":" + std::to_string(c.entryTotal) + ",\"outputs\":" + std::to_string(c.outputs) +
         ",\"already_there\":" + std::to_string(c.alreadyThere) + ",\"bytes\":" + std::to_string(c.bytes) +
         ",\"files_skipped\":" + std::to_string(c.filesSkipped) +
         ",\"lines_logged\":" + std::to_string(c.linesLogged) + ",\"seconds\":" + seconds + "}";
}

std::string SummaryText(const JobCounts& c) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", c.seconds);
  const char* verb = c.listing ? "listed" : "written";
  std::string text = std::string("tovaconv: ") + (c.stopped ? "stopped: " : "") + "files " +
                     std::to_string(c.filesDone) + "/" + std::to_string(c.fileTotal) + ", entries " +
                     std::to_string(c.entriesDone) + "/" + std::to_string(c.entryTotal) + ", " +
                     Plural(c.outputs, "output ", "outputs ") + verb + ", ";
  // Left out at zero, unlike the other counts.
  if (c.alreadyThere) text += Plural(c.alreadyThere, "output", "outputs") + " already there, ";
  // The nouns carry a trailing space because the verb follows directly: "1 byte written".
  return text + Plural(c.bytes, "byte ", "bytes ") + verb + ", " +
         Plural(c.filesSkipped, "file skipped", "files skipped") + ", " +
         Plural(c.linesLogged, "line logged", "lines logged") + ", " + time;
}

}  // namespace tova::cli
