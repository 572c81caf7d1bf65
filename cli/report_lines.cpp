#include "cli/report_lines.h"

#include "platform/platform.h"
#include "runtime/display_path.h"

namespace tova::cli {

namespace {

const char kHex[] = "0123456789ABCDEF";

std::string Utf8Display(const char* native) {
  return platform::Cp932ToUtf8(DisplayPath(native).c_str());
}

}  // namespace

std::string Printable(const std::string& text) {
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

std::string ListLine(const OutputReport& report) {
  std::string line = report.kind ? report.kind : "data";
  line += '\t';
  line += report.sizeKnown ? std::to_string(report.size) : std::string("-");
  line += '\t';
  line += Printable(report.relativePath ? report.relativePath : "");
  return line;
}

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

std::string JsonOutputLine(const OutputReport& report, bool written) {
  std::string line = "{\"kind\":" + JsonString(report.kind ? report.kind : "data");
  line += ",\"entry\":";
  line += report.entry ? JsonString(platform::Cp932ToUtf8(report.entry)) : std::string("null");
  line += ",\"size\":";
  line += report.sizeKnown ? std::to_string(report.size) : std::string("null");
  line += ",\"output\":" + JsonString(Utf8Display(report.relativePath));
  if (written) {
    line += ",\"bytes\":" + std::to_string(report.bytes);
    line += ",\"status\":\"written\"";
  }
  return line + "}";
}

std::string JsonLogLine(const char* message, const char* name) {
  std::string line = "{\"entry\":";
  line += name ? JsonString(platform::Cp932ToUtf8(name)) : std::string("null");
  line += ",\"status\":" + JsonString(platform::Cp932ToUtf8(LogLineText(message, name).c_str()));
  return line + "}";
}

}  // namespace tova::cli
