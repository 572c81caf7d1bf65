#include "runtime/sjis_text.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace tova {

SjisText::SjisText(const char8_t* utf8) {
  const char* text = reinterpret_cast<const char*>(utf8);
  if (!platform::Utf8ToCp932(text, &bytes_)) {
    // A fixed text the system cannot hold is a fault of the build itself.
    std::fprintf(stderr, "tovaconv: fixed text not representable in code page 932: \"%s\"\n", text ? text : "");
    std::abort();
  }
}

}  // namespace tova
