/*
 * Writes the lines of a LogRing to disk and derives that file's default name from the running
 * program's path. SaveLogFile opens a stream, writes the byte-order mark where the encoding has
 * one, then the lines, and carries on after a short write so that as much as possible is kept. A
 * failure is reported twice: as a fixed message through `failure`, and through ComposeFailure as
 * the longer text to show.
 */
#include "ui/common/log_file.h"

#include "platform/platform.h"
#include "runtime/byte_stream.h"
#include "runtime/display_path.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"
#include "runtime/strings.h"
#include "ui/common/program_path.h"

namespace tova {
namespace {

const SjisText kNoMemory{u8"必要なメモリが確保できませんでした"};
const SjisText kOpenFailed{u8"ファイルが開けませんでした"};
const SjisText kWriteFailed{u8"ログの書き込みに失敗しました"};

bool WriteAllBytes(ByteStream* stream, const char* bytes, size_t length) {
  return length == 0 || StreamWrite(stream, bytes, static_cast<uint32_t>(length)) == length;
}

}  // namespace

std::string LogFileNameFor(const char* executablePath) {
  std::string name(executablePath ? executablePath : "");
  // The worst case is a name without an extension, where all eight characters and the terminator
  // are added behind it.
  name.resize(name.size() + 9, '\0');  // room for "_log.txt"
  ReplaceExtension(name.data(), "_log.txt");
  // Cuts the spare zeros: "conv.exe" grows to 17 bytes, and "conv_log.txt" leaves 12.
  name.resize(StrLength(name.c_str()));
  return name;
}

std::string DefaultLogFilePath(const std::string& folder) {
  std::string executable;
  if (!ReadProgramPath(&executable)) return std::string();
  const std::string name = LogFileNameFor(executable.c_str());
  const size_t separator = name.rfind(platform::kPathSeparator);
  std::string path = folder;
  if (!path.empty() && path.back() != platform::kPathSeparator) path.push_back(platform::kPathSeparator);
  // Only the last component is kept, so `folder` alone decides the directory; an empty folder
  // gives a bare name.
  path += separator == std::string::npos ? name : name.substr(separator + 1);
  return path;
}

namespace {

// The message, the path and the system's reason, each on a line of its own,
// as the refusal of an output folder reads.
void ComposeFailure(const char* failure, const char* path, const std::string& reason, std::string* message) {
  if (!message) return;
  message->assign(failure);
  if (path && path[0]) message->append(1, '\n').append(DisplayPath(path));
  if (!reason.empty()) message->append(1, '\n').append(DisplayPath(reason.c_str()));
}

}  // namespace

int SaveLogFile(const LogRing& log, const char* path, LogEncoding encoding, const char** failure,
                std::string* message) {
  // Stands in for a null `failure`, so that the assignments below need no test.
  const char* unused;
  if (!failure) failure = &unused;
  *failure = nullptr;
  ByteStream* stream = CreateFileStream();
  if (!stream) {
    *failure = kNoMemory;
    ComposeFailure(kNoMemory, nullptr, std::string(), message);
    return 0;
  }
  if (!path || !StreamOpen(stream, path, STREAM_WRITE, STREAM_CREATE_ALWAYS)) {
    // Read before the stream is destroyed, because a later system call may replace the last
    // failure.
    const std::string reason = path ? platform::LastFailureText() : std::string();
    StreamDestroy(stream);
    *failure = kOpenFailed;
    ComposeFailure(kOpenFailed, path, reason, message);
    return 0;
  }
  bool written = true;
  std::string reason;  // of the first write that fell short
  if (encoding == LogEncoding::Utf8WithBom) {
    written = WriteAllBytes(stream, "\xEF\xBB\xBF", 3);
    if (!written) reason = platform::LastFailureText();
  }
  for (size_t i = 0; i < log.size(); ++i) {
    if (encoding != LogEncoding::Cp932) {
      const std::string line = platform::Cp932ToUtf8(log.line(i).c_str());
      // The write stands left of `&&`, so it is still tried after an earlier failure, while
      // `written` stays false once it has dropped.
      written = WriteAllBytes(stream, line.data(), line.size()) && written;
      if (encoding == LogEncoding::Utf8WithBom) {
        written = WriteAllBytes(stream, "\r\n", 2) && written;
      } else {
        written = WriteAllBytes(stream, "\n", 1) && written;
      }
    } else {
      written = WriteAllBytes(stream, log.line(i).data(), log.line(i).size()) && written;
      written = WriteAllBytes(stream, "\r\n", 2) && written;
    }
    // An existing reason is kept, so failures on later lines do not replace the first one's text.
    if (!written && reason.empty()) reason = platform::LastFailureText();
  }
  StreamDestroy(stream);
  if (!written) {
    *failure = kWriteFailed;
    ComposeFailure(kWriteFailed, path, reason, message);
    return 0;
  }
  return 1;
}

}  // namespace tova
