/*
 * Builds the tab-separated lines of a listing from output reports. ListingRecord passes kind,
 * member and path through ListingField, which returns a text unchanged or rebuilds it character by
 * character. The check and the rebuilding both rest on PrintableCharacter, so they agree on what
 * needs escaping.
 */
#include "job/output_listing.h"

namespace tova {

namespace {

const char kHex[] = "0123456789ABCDEF";

// The length of the printable UTF-8 character at text[at], or 0 when the
// bytes there are no character or a control character.
size_t PrintableCharacter(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x20 || lead == 0x7F) return 0;
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t code = 0;
  if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1Fu;
  else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0Fu;
  else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07u;
  else return 0;
  // A sequence cut off by the end of the text counts as no character, which keeps the loop below
  // inside it.
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3Fu);
  }
  // Overlong forms, surrogates and code points beyond Unicode are no UTF-8.
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // The bytes C0 AF decode to 0x2F, below the 0x80 that two bytes must reach, so they are refused.
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls
  return length;
}

}  // namespace

bool IsPrintableUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = PrintableCharacter(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string ListingField(const char* text, bool exact) {
  const std::string bytes = text ? text : "";
  if (exact || IsPrintableUtf8(bytes)) return bytes;
  std::string shown;
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = PrintableCharacter(bytes, at);
    // A '%' alone does not cause escaping: "a%b" has already been returned as it is, while "a%"
    // plus a line feed becomes "a%25%0A".
    if (length == 0 || bytes[at] == '%') {
      const unsigned char byte = static_cast<unsigned char>(bytes[at]);
      shown += '%';
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
      // Only one byte is passed, so a valid character after a broken lead survives: E3 81 41
      // becomes "%E3%81A".
      at += 1;
    } else {
      shown.append(bytes, at, length);
      at += length;
    }
  }
  return shown;
}

std::string ListingRecord(const OutputReport& report, bool exact) {
  std::string record = ListingField(report.kind ? report.kind : "data", exact);
  record += '\t';
  record += report.sizeKnown ? std::to_string(report.size) : std::string("-");
  record += '\t';
  record += report.member ? ListingField(report.member, exact) : std::string("-");
  record += '\t';
  record += ListingField(report.relativePath, exact);
  return record;
}

std::string ListingTotalsRecord(uint64_t outputs, uint64_t bytes) {
  // Bytes come first, in the size column: 3 outputs of 500 bytes give 500, then 3.
  return "total\t" + std::to_string(bytes) + "\t" + std::to_string(outputs) + "\t-";
}

}  // namespace tova
