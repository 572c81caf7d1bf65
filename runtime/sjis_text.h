// Fixed texts of the system. They are written in the source as readable UTF-8
// and held in code page 932, the form in which the system stores, shows and
// writes every text. The conversion runs once, when the program starts; a text
// that code page 932 cannot hold stops the program with a message naming it.
//
//   const SjisText kUnsupported{u8"対応していないファイルです"};
//   LogMessage(context, kUnsupported, path);
#pragma once

#include <string>

namespace tova {

class SjisText {
 public:
  explicit SjisText(const char8_t* utf8);
  SjisText(const SjisText&) = delete;
  SjisText& operator=(const SjisText&) = delete;

  const char* c_str() const { return bytes_.c_str(); }
  operator const char*() const { return bytes_.c_str(); }

 private:
  std::string bytes_;
};

}  // namespace tova
