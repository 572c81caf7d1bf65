#include "ui/common/job_request.h"

#include "job/unique_output_path.h"
#include "platform/platform.h"
#include "runtime/display_path.h"
#include "runtime/sjis_text.h"
#include "ui/common/program_path.h"

namespace tova {
namespace {

const SjisText kNoMemory{u8"必要なメモリが確保できませんでした"};
const SjisText kSelectionFailed{u8"ファイル名設定用メモリの確保に失敗しました"};
const SjisText kUnwritableFolder{u8"出力先のフォルダに書き込めません"};

constexpr char kSeparator = platform::kPathSeparator;

}  // namespace

std::string SelectionBuffer(const std::vector<std::string>& paths) {
  std::string buffer;
  if (paths.empty()) return buffer;
  if (paths.size() == 1) {
    buffer = paths[0];
    buffer.append(2, '\0');
    return buffer;
  }
  // The directory all paths share: the last separator up to which they
  // agree. A separator is never the trail byte of a two-byte character in
  // an exact path, so a byte search finds only separators.
  size_t common = paths[0].rfind(kSeparator);
  for (const std::string& path : paths) {
    while (common != std::string::npos &&
           (path.size() <= common + 1 || path.compare(0, common + 1, paths[0], 0, common + 1) != 0)) {
      common = common == 0 ? std::string::npos : paths[0].rfind(kSeparator, common - 1);
    }
  }
  if (common == std::string::npos) return buffer;
  // The root keeps its separator; any other directory goes without it, as
  // the open-file dialog writes it.
  buffer = paths[0].substr(0, common == 0 ? 1 : common);
  buffer.push_back('\0');
  for (const std::string& path : paths) {
    buffer.append(path, common + 1, std::string::npos);
    buffer.push_back('\0');
  }
  buffer.push_back('\0');
  return buffer;
}

ConversionJob* CreateJobForInputs(const std::vector<std::string>& paths, const char* outputBase,
                                  const char** failure) {
  const char* unused;
  if (!failure) failure = &unused;
  ConversionJob* job = CreateConversionJob();
  if (!job) {
    *failure = kNoMemory;
    return nullptr;
  }
  if (outputBase && outputBase[0] && !SetConversionJobOutputBase(job, outputBase)) {
    DestroyConversionJob(job);
    *failure = kNoMemory;
    return nullptr;
  }
  const std::string buffer = SelectionBuffer(paths);
  if (buffer.empty() || !ParseFileSelection(&job->selection, buffer.data()) ||
      FileSelectionCount(&job->selection) != paths.size()) {
    DestroyConversionJob(job);
    *failure = kSelectionFailed;
    return nullptr;
  }
  *failure = nullptr;
  return job;
}

bool CheckOutputFolder(const char* outputBase, std::string* message) {
  std::string folder = outputBase ? outputBase : "";
  if (folder.empty() && !ReadProgramDirectory(&folder)) return true;  // the job reports it
  std::string reason;
  if (CheckOutputBase(folder.c_str(), &reason)) return true;
  if (message) {
    // The system's words are UTF-8 text, shown like a path's display form.
    *message = std::string(kUnwritableFolder.c_str()) + "\n" + DisplayPath(folder.c_str()) + "\n" +
               DisplayPath(reason.c_str());
  }
  return false;
}

}  // namespace tova
