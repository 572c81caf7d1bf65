#include "ui/common/log_file.h"

#include "platform/platform.h"
#include "runtime/byte_stream.h"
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
  name.resize(name.size() + 9, '\0');  // room for "_log.txt"
  ReplaceExtension(name.data(), "_log.txt");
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
  path += separator == std::string::npos ? name : name.substr(separator + 1);
  return path;
}

int SaveLogFile(const LogRing& log, const char* path, LogEncoding encoding, const char** failure) {
  const char* unused;
  if (!failure) failure = &unused;
  *failure = nullptr;
  ByteStream* stream = CreateFileStream();
  if (!stream) {
    *failure = kNoMemory;
    return 0;
  }
  if (!path || !StreamOpen(stream, path, STREAM_WRITE, STREAM_CREATE_ALWAYS)) {
    StreamDestroy(stream);
    *failure = kOpenFailed;
    return 0;
  }
  bool written = true;
  for (size_t i = 0; i < log.size(); ++i) {
    if (encoding == LogEncoding::Utf8) {
      const std::string line = platform::Cp932ToUtf8(log.line(i).c_str());
      written = WriteAllBytes(stream, line.data(), line.size()) && written;
      written = WriteAllBytes(stream, "\n", 1) && written;
    } else {
      written = WriteAllBytes(stream, log.line(i).data(), log.line(i).size()) && written;
      written = WriteAllBytes(stream, "\r\n", 2) && written;
    }
  }
  StreamDestroy(stream);
  if (!written) {
    *failure = kWriteFailed;
    return 0;
  }
  return 1;
}

}  // namespace tova
