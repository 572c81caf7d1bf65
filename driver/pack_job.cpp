#include "driver/pack_job.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/conversion_job.h"
#include "formats/chr.h"
#include "formats/chr_writer.h"
#include "formats/pak.h"
#include "formats/pak_writer.h"
#include "formats/pga.h"
#include "formats/pga_writer.h"
#include "job/conversion_pool.h"
#include "job/error_text.h"
#include "media/bitmap_pixels.h"
#include "media/bitmap_reader.h"
#include "media/bitmap_writer.h"
#include "media/png_bitmap_match.h"
#include "media/png_decoder.h"
#include "media/sniffing.h"
#include "platform/platform.h"
#include "runtime/byte_stream.h"
#include "runtime/display_path.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"
#include "runtime/strings.h"

namespace tova {
namespace {

const SjisText kUnsupported{u8"対応していないファイルです(再梱包)"};
const SjisText kOpenTemplate{u8"テンプレートが開けませんでした(再梱包)"};
const SjisText kReadTemplate{u8"テンプレートが読み込めない(再梱包)"};
const SjisText kFolderUnreadable{u8"フォルダが読み込めない(再梱包)"};
const SjisText kOutputExists{u8"出力ファイルが既に存在します(再梱包)"};
const SjisText kOutputFailed{u8"出力ファイルが書き込めない(再梱包)"};
const SjisText kCannotMap{u8"変換結果とエントリの対応が取れない(再梱包)"};
const SjisText kStrays{u8"どのエントリにも属さないファイルがあります(再梱包)"};
const SjisText kSecondRun{u8"二度目の変換結果があります(再梱包)"};
const SjisText kMissing{u8"ファイルがないため元のデータのままにしました(再梱包)"};
const SjisText kReadFile{u8"ファイルが読み込めない(再梱包)"};
const SjisText kBadPng{u8"PNG画像が壊れている(再梱包)"};
const SjisText kBadImage{u8"画像が読み込めない(再梱包)"};
const SjisText kBadList{u8"リストの行が読めない(再梱包)"};
const SjisText kFrameCount{u8"フレームの数がテンプレートと違います。フレームの追加と削除はできません(再梱包)"};
const SjisText kPositionSize{u8"位置情報の幅と高さが画像の大きさと違います(再梱包)"};
const SjisText kNoSjisName{u8"ファイル名をShift-JISにできない(再梱包)"};
const SjisText kNoData{u8"空でないファイルがありません(再梱包)"};
const SjisText kTooLarge{u8"4GiBを超えるデータは格納できない(再梱包)"};
const SjisText kHeaderForm{u8"40バイトのヘッダで書き出しました(再梱包)"};
const SjisText kMemory{u8"作業領域(再梱包)"};

// The listing of one conversion of the template: every output in walk order.
struct ListedOutput {
  std::string relative;  // below the template's own output directory
  std::string kind;
};

enum class EntryKind { Plain, Bitmap, Pga, Chr };

// One entry of the template and the files that its conversion wrote.
struct EntryPlan {
  uint32_t record = 0;  // of the stored PAK index; 0 for a top-level image
  uint32_t offset = 0;  // of its data in the template
  uint32_t size = 0;
  EntryKind kind = EntryKind::Plain;
  bool taken = true;                // by the conversion's entry filter
  uint64_t pixels = 0;              // of a bitmap, for the memory an edit of it takes
  uint64_t matchMemory = 0;         // of a bitmap, what comparing a PNG with it row by row holds
  std::vector<std::string> files;   // per output of the entry (CHR: per frame, then the list; "" none)
  std::string firstKind;            // the listed kind of its first output
};

// What an entry becomes in the new file.
struct EntryOutcome {
  bool edited = false;
  std::vector<uint8_t> data;
};

// ------------------------------------------------------------- helpers

struct StreamHolder {
  ByteStream* stream = nullptr;
  ~StreamHolder() { StreamDestroy(stream); }
};

std::string JoinPath(const std::string& directory, const std::string& relative) {
  std::string path = directory;
  if (!path.empty() && path.back() != kPathSeparator) path += kPathSeparator;
  return path + relative;
}

std::string Display(const std::string& path) { return DisplayPath(path.c_str()); }

void Log(JobContext* context, const char* message, const std::string& name) {
  LogMessage(context, message, name.c_str());
}

ByteStream* OpenRead(const std::string& path) {
  ByteStream* stream = CreateFileStream();
  if (stream && !StreamOpen(stream, path.c_str(), STREAM_READ, STREAM_OPEN_EXISTING)) {
    StreamDestroy(stream);
    return nullptr;
  }
  return stream;
}

struct EntryScope;
bool Affords(EntryScope* scope, uint64_t bytes);

// The whole file, refused beyond 4 GiB. 1/0; 0 also for a file that the
// entry of `scope` (if any) cannot afford to hold, which puts it off.
int ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, EntryScope* scope = nullptr) {
  StreamHolder file{OpenRead(path)};
  uint64_t size = 0;
  if (!file.stream || !StreamSize(file.stream, &size) || size >= 0xFFFFFFFFu) return 0;
  if (scope && !Affords(scope, size)) return 0;
  bytes->resize(size);
  return size == 0 || StreamRead(file.stream, bytes->data(), uint32_t(size)) == size;
}

// `count` bytes at `offset` of the stream. 1/0.
int ReadStretch(ByteStream* stream, uint64_t offset, uint32_t count, std::vector<uint8_t>* bytes) {
  bytes->resize(count);
  return StreamSeek(stream, int64_t(offset), SEEK_FROM_START) &&
         (count == 0 || StreamRead(stream, bytes->data(), count) == count);
}

// 1 when the file holds exactly the `count` bytes at `offset` of the stream,
// compared in pieces.
int FileEqualsStretch(const std::string& path, ByteStream* stream, uint64_t offset,
                      uint32_t count) {
  StreamHolder file{OpenRead(path)};
  uint64_t size = 0;
  if (!file.stream || !StreamSize(file.stream, &size) || size != count) return 0;
  if (!StreamSeek(stream, int64_t(offset), SEEK_FROM_START)) return 0;
  std::vector<uint8_t> a(65536), b(65536);
  while (count) {
    const uint32_t n = count < 65536 ? count : 65536;
    if (StreamRead(file.stream, a.data(), n) != n || StreamRead(stream, b.data(), n) != n) return 0;
    if (MemCompare(a.data(), b.data(), n) != 0) return 0;
    count -= n;
  }
  return 1;
}

bool SameBytes(const std::vector<uint8_t>& a, const uint8_t* b, uint32_t length) {
  return a.size() == length && (length == 0 || MemCompare(a.data(), b, length) == 0);
}

// Every regular file below `folder`, relative, with this platform's
// separators, in path order. Symbolic links are not followed.
struct FolderWalk {
  std::string root;
  std::string current;  // relative directory being listed
  std::vector<std::string> files;
  std::vector<std::string> directories;
  bool failed = false;
};

bool VisitEntry(void* user, const char* name, platform::EntryKind kind) {
  FolderWalk* walk = static_cast<FolderWalk*>(user);
  const std::string relative = walk->current.empty() ? name : walk->current + kPathSeparator + name;
  if (kind == platform::EntryKind::File) walk->files.push_back(relative);
  if (kind == platform::EntryKind::Directory) walk->directories.push_back(relative);
  return true;
}

bool WalkFolder(const std::string& folder, std::vector<std::string>* files) {
  FolderWalk walk;
  walk.root = folder;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    walk.current = pending.back();
    pending.pop_back();
    walk.directories.clear();
    const std::string path = walk.current.empty() ? folder : JoinPath(folder, walk.current);
    if (!platform::ListDirectory(path.c_str(), VisitEntry, &walk)) return false;
    pending.insert(pending.end(), walk.directories.begin(), walk.directories.end());
  }
  std::sort(walk.files.begin(), walk.files.end());
  *files = std::move(walk.files);
  return true;
}

// The pixel count that a PNG file's header states; 0 when it has none.
uint64_t PngPixels(const std::vector<uint8_t>& data) {
  if (data.size() < 24 || !IsPngBlock(data.data(), uint32_t(data.size()))) return 0;
  auto be32 = [](const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  return uint64_t{be32(data.data() + 16)} * be32(data.data() + 20);
}

// The pixel count that a bitmap file's header states; 0 when it has none.
uint64_t BitmapPixels(const uint8_t* data, size_t length) {
  if (length < BITMAP_HEADERS_SIZE || data[0] != 'B' || data[1] != 'M') return 0;
  const BitmapInfo info = ReadBitmapInfo(data + BITMAP_FILE_HEADER_SIZE);
  return uint64_t{info.width} * info.rows;
}

// ------------------------------------------------------------ the listing

// The outputs of the listing as it names them. The listing runs on a thread
// of its own while the driver plans the entries and hands to the workers
// every entry whose files it has named; the driver takes the outputs in walk
// order. Without that thread it runs first, in line.
struct ListingFeed {
  int imageFormat = 0;
  platform::Lock* lock = nullptr;
  platform::Condition* grown = nullptr;  // an output was added, or the listing ended
  std::vector<ListedOutput> outputs;     // under the lock, as they come
  size_t taken = 0;                      // the driver's: outputs given to entries
  bool waiting = false;                  // the driver waits for more
  bool finished = false;
  int listed = 0;                        // the listing's result once finished
  ~ListingFeed() {
    platform::DestroyCondition(grown);
    platform::DestroyLock(lock);
  }

  bool Finished() {
    if (!lock) return finished;
    platform::AcquireLock(lock);
    const bool ended = finished;
    platform::ReleaseLock(lock);
    return ended;
  }

  // The next `count` outputs, appended to *out: 1; 0 when the listing ended
  // with fewer; -1 when they are not named yet and `wait` is false.
  int Take(size_t count, std::vector<ListedOutput>* out, bool wait) {
    if (lock) platform::AcquireLock(lock);
    while (lock && taken + count > outputs.size() && !finished && wait) {
      waiting = true;
      platform::WaitCondition(grown, lock);
    }
    int result = finished ? 0 : -1;
    if (taken + count <= outputs.size()) {
      for (size_t k = 0; k < count; ++k) out->push_back(std::move(outputs[taken + k]));
      taken += count;
      result = 1;
    }
    if (lock) platform::ReleaseLock(lock);
    return result;
  }
};

int AnswerImageFormat(void* user) { return static_cast<ListingFeed*>(user)->imageFormat; }

void CollectOutput(void* user, const OutputReport* report) {
  ListingFeed* feed = static_cast<ListingFeed*>(user);
  std::string relative = report->relativePath ? report->relativePath : "";
  // Below the template's own output directory (data_pak/, convert/).
  const size_t separator = relative.find(kPathSeparator);
  relative = separator == std::string::npos ? std::string() : relative.substr(separator + 1);
  ListedOutput output{relative, report->kind ? report->kind : ""};
  if (!feed->lock) {
    feed->outputs.push_back(std::move(output));
    return;
  }
  platform::AcquireLock(feed->lock);
  feed->outputs.push_back(std::move(output));
  if (feed->waiting) {
    feed->waiting = false;
    platform::WakeAllWaiting(feed->grown);
  }
  platform::ReleaseLock(feed->lock);
}

// Names every output that one conversion of the template into an empty base
// makes, with the request's settings, into the feed. 1/0 (memory).
int ListConversion(const PackRequest& request, ListingFeed* feed) {
  ConversionJob* job = CreateConversionJob();
  if (!job) return 0;
  std::string selection = request.templatePath;
  selection += '\0';
  selection += '\0';
  if (!ParseFileSelection(&job->selection, selection.c_str()) ||
      !SetConversionJobOutputBase(job, request.folder)) {
    DestroyConversionJob(job);
    return 0;
  }
  feed->imageFormat = request.imageFormat;
  JobContext* context = job->jobContext;
  context->listOnly = true;
  context->listNamesOnly = true;
  context->rawEntries = request.rawEntries;
  context->entryFilter = request.entryFilter;
  context->pgaKey = request.pgaKey;
  SetImageFormatQuery(context, AnswerImageFormat, feed);
  SetShowOutput(context, CollectOutput, feed);
  job->workerCount = 1;
  RunConversionJob(job);
  return 1;
}

struct ListingRun {
  const PackRequest* request;
  ListingFeed* feed;
};

void RunListing(void* argument) {
  ListingRun* run = static_cast<ListingRun*>(argument);
  const int listed = ListConversion(*run->request, run->feed);
  platform::AcquireLock(run->feed->lock);
  run->feed->listed = listed;
  run->feed->finished = true;
  platform::WakeAllWaiting(run->feed->grown);
  platform::ReleaseLock(run->feed->lock);
}

// The listing of the request, on its own thread when `alongside` (and one
// can be started), else at once. Joined when it goes.
struct Listing {
  ListingFeed feed;
  ListingRun run{};
  platform::Thread* thread = nullptr;

  void Start(const PackRequest* request, bool alongside) {
    run = {request, &feed};
    if (alongside && (feed.lock = platform::CreateLock()) &&
        (feed.grown = platform::CreateCondition()) &&
        (thread = platform::StartJoinableThread(RunListing, &run))) {
      return;
    }
    platform::DestroyCondition(feed.grown);
    platform::DestroyLock(feed.lock);
    feed.grown = nullptr;
    feed.lock = nullptr;
    feed.listed = ListConversion(*request, &feed);
    feed.finished = true;
  }
  // Waits for the listing's end; its result.
  int Finish() {
    if (thread) platform::JoinThread(thread);
    thread = nullptr;
    return feed.listed;
  }
  ~Listing() { Finish(); }
};

// -------------------------------------------------------------- the plan

struct ScratchShelf;
struct ArchiveOutput;
struct EarlyTasks;
struct TemplateCopy;

struct PackState {
  const PackRequest* request;
  JobContext* context;
  ErrorText* errorText;
  JobContext* keyContext;  // carries the request's PGA key to the decoders
  ByteStream* templateStream;
  uint64_t templateSize;
  bool archive;
  StoredPakIndex index;
  std::vector<EntryPlan> plans;
  std::vector<std::vector<int>> made;  // per entry: the outputs the listing names for it
  ListingFeed* listing;
  size_t mapped;                       // entries given their files so far
  size_t submitted;                    // entries handed over (or packed in line) so far
  ScratchShelf* shelf;
  ConversionPool* pool;    // none: entries are packed in line
  ArchiveOutput* output;   // the archive being written as entries are retired
  bool failed;             // an entry was refused: nothing more is packed
  // Until the listing is checked whole (it names every file, and the
  // folder holds no other) and the template's copy has ended, entries
  // handed to the workers are packed but not shown: they wait (EarlyTasks),
  // and go when both have passed, or are dropped on a refusal.
  bool checked;
  EarlyTasks* early;
  TemplateCopy* copy;      // of the template into the new archive
};

// The outputs a CHR sheet's conversion makes, per entry index: 1 for those
// that get a name (a frame refused for its name makes none, and then
// neither does the list).
std::vector<int> ChrOutputs(Decoder* decoder) {
  const uint32_t n = DecoderEntryCount(decoder);
  std::vector<int> made(n, 0);
  bool allFrames = true;
  for (uint32_t i = 0; i < n; ++i) {
    char* name = DecoderEntryName(decoder, i);
    made[i] = name != nullptr;
    MemFree(name);
    if (i + 1 < n || n == 1) allFrames = allFrames && made[i];
  }
  if (n > 1 && !allFrames) made[n - 1] = 0;
  return made;
}

// The kind of the data at `offset`, as the conversion would see it, and
// the outputs it makes (per entry index for a sheet).
EntryKind ClassifyData(PackState* state, const char* name, uint64_t offset, uint32_t size,
                       bool nested, std::vector<int>* made, uint64_t* pixels,
                       uint64_t* matchMemory) {
  ByteStream* stream = state->templateStream;
  *made = {1};
  if (nested && state->request->rawEntries) return EntryKind::Plain;
  StreamSeek(stream, int64_t(offset), SEEK_FROM_START);
  if (Decoder* pga = CreatePgaDecoder(name, stream, size, state->errorText, state->keyContext)) {
    DestroyDecoder(pga);
    return EntryKind::Pga;
  }
  if (HasError(state->errorText)) return EntryKind::Plain;
  StreamSeek(stream, int64_t(offset), SEEK_FROM_START);
  if (Decoder* chr = CreateChrDecoder(name, stream, size, state->errorText, state->keyContext)) {
    *made = ChrOutputs(chr);
    DestroyDecoder(chr);
    return EntryKind::Chr;
  }
  if (HasError(state->errorText)) return EntryKind::Plain;
  StreamSeek(stream, int64_t(offset), SEEK_FROM_START);
  if (nested && IsBitmapStream(stream, size)) {
    uint8_t headers[BITMAP_FILE_HEADER_SIZE + BITMAP_MAX_INFO_HEADER_SIZE];
    const uint32_t want = size < sizeof headers ? size : uint32_t(sizeof headers);
    StreamSeek(stream, int64_t(offset), SEEK_FROM_START);
    if (want >= BITMAP_HEADERS_SIZE && StreamRead(stream, headers, want) == want) {
      *pixels = BitmapPixels(headers, BITMAP_HEADERS_SIZE);
      *matchMemory = PngMatchMemory(headers, want);
    }
    return EntryKind::Bitmap;
  }
  return EntryKind::Plain;
}

// Whether the conversion's filter takes an entry, decided as its walk
// decides: by the output name, or the stored one when that is refused.
bool TakenByFilter(Decoder* decoder, uint32_t index, const char* name, EntryFilter* filter) {
  if (!FiltersEntries(filter)) return true;
  if (name) return IsEntryChosen(filter, name);
  const char* stored = DecoderStoredName(decoder, index);
  if (!stored) return true;
  std::string native = platform::GameNameToNative(stored);
  ToPlatformSeparators(native.data());
  return IsEntryChosen(filter, native.c_str());
}

// Whether the template is an archive (its errors are left to PlanEntries).
bool IsArchiveTemplate(PackState* state) {
  StreamSeek(state->templateStream, 0, SEEK_FROM_START);
  Decoder* pak = CreatePakDecoder("pak", state->templateStream, NO_SIZE_LIMIT, state->errorText,
                                  state->keyContext);
  DestroyDecoder(pak);
  ClearError(state->errorText);
  return pak != nullptr;
}

// Builds the plans of every entry, with the number of outputs that the
// listing names for each. 1, or 0 with the reason logged.
int PlanEntries(PackState* state) {
  ErrorText* errorText = state->errorText;
  std::vector<std::vector<int>>& made = state->made;
  StreamSeek(state->templateStream, 0, SEEK_FROM_START);
  const char* base = state->request->templatePath;
  const char* leaf = base;
  for (const char* p = base; *p; ++p) {
    if (*p == kPathSeparator || *p == '/') leaf = p + 1;
  }
  if (Decoder* pak = CreatePakDecoder(leaf, state->templateStream, NO_SIZE_LIMIT, errorText,
                                      state->keyContext)) {
    state->archive = true;
    if (!ReadStoredPakIndex(state->templateStream, &state->index, errorText)) {
      DestroyDecoder(pak);
      return 0;
    }
    uint32_t kept = 0;
    for (uint32_t r = 0; r < state->index.records.size(); ++r) {
      const StoredPakRecord& record = state->index.records[r];
      if (record.size == 0) continue;
      EntryPlan plan;
      plan.record = r;
      plan.offset = record.offset;
      plan.size = record.size;
      char* name = DecoderEntryName(pak, kept);
      plan.taken = TakenByFilter(pak, kept, name, state->request->entryFilter);
      std::vector<int> outputs;
      if (!name) {
        outputs = {0};
      } else if (plan.taken) {
        plan.kind = ClassifyData(state, name, record.offset, record.size, true, &outputs, &plan.pixels,
                                &plan.matchMemory);
      }
      MemFree(name);
      if (HasError(errorText)) {
        DestroyDecoder(pak);
        return 0;
      }
      if (!plan.taken) outputs.clear();
      made.push_back(outputs);
      state->plans.push_back(std::move(plan));
      ++kept;
    }
    DestroyDecoder(pak);
  } else {
    if (HasError(errorText)) return 0;
    if (state->templateSize >= 0xFFFFFFFFu) {
      SetError(errorText, kUnsupported);
      return 0;
    }
    EntryPlan plan;
    plan.size = uint32_t(state->templateSize);
    std::vector<int> outputs;
    plan.kind = ClassifyData(state, leaf, 0, plan.size, false, &outputs, &plan.pixels,
                                &plan.matchMemory);
    if (HasError(errorText)) return 0;
    if (plan.kind != EntryKind::Pga && plan.kind != EntryKind::Chr) {
      SetError(errorText, kUnsupported);
      return 0;
    }
    made.push_back(outputs);
    state->plans.push_back(std::move(plan));
  }

  return 1;
}

// Gives the next entry the files that the listing names for it, waiting for
// them when `wait`. 1; -1 when they are not named yet; 0 with the reason
// when the listing ended without them.
int MapNextEntry(PackState* state, bool wait) {
  EntryPlan& plan = state->plans[state->mapped];
  const std::vector<int>& made = state->made[state->mapped];
  std::vector<ListedOutput> outputs;
  const int taken =
      state->listing->Take(size_t(std::count(made.begin(), made.end(), 1)), &outputs, wait);
  if (taken <= 0) {
    if (taken == 0) SetError(state->errorText, kCannotMap);
    return taken;
  }
  // The listing's outputs come in walk order: each entry's, one by one.
  size_t next = 0;
  for (int one : made) {
    if (!one) {
      plan.files.emplace_back();
      continue;
    }
    if (plan.files.empty() || plan.firstKind.empty()) plan.firstKind = outputs[next].kind;
    plan.files.push_back(std::move(outputs[next++].relative));
  }
  // A bitmap whose conversion failed was copied out as it is.
  if (plan.kind == EntryKind::Bitmap && plan.firstKind.rfind("bitmap", 0) != 0) {
    plan.kind = EntryKind::Plain;
  }
  state->mapped += 1;
  return 1;
}

// Gives every entry not yet mapped its files, once the listing has ended: 1,
// or 0 with the reason when the listing names more or fewer outputs than
// the entries make.
int MapEntries(PackState* state) {
  while (state->mapped < state->plans.size()) {
    if (MapNextEntry(state, true) != 1) return 0;
  }
  ListingFeed* feed = state->listing;
  if (feed->taken != feed->outputs.size()) return SetError(state->errorText, kCannotMap), 0;
  return 1;
}

// Files of the folder that belong to no entry. A file whose leaf is an
// entry's file with leading underscores comes from a second conversion into
// the same folder: those are refused by name. Others are refused unless they
// are to be added. 1, or 0 with the reason logged.
int CheckStrays(PackState* state, std::vector<std::string>* additions) {
  std::vector<std::string> present;
  if (!WalkFolder(state->request->folder, &present)) {
    Log(state->context, kFolderUnreadable, Display(state->request->folder));
    return 0;
  }
  std::vector<std::string> expected;
  for (const EntryPlan& plan : state->plans) {
    for (const std::string& file : plan.files) {
      if (!file.empty()) expected.push_back(file);
    }
  }
  std::sort(expected.begin(), expected.end());
  // A sheet or image on its own: only the names derived from it count.
  if (!state->archive) return 1;
  std::vector<std::string> strays, seconds;
  for (const std::string& file : present) {
    if (std::binary_search(expected.begin(), expected.end(), file)) continue;
    const size_t slash = file.rfind(kPathSeparator);
    const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    size_t stem = leaf;
    while (stem < file.size() && file[stem] == '_') ++stem;
    if (stem > leaf &&
        std::binary_search(expected.begin(), expected.end(), file.substr(0, leaf) + file.substr(stem))) {
      seconds.push_back(file);
    } else {
      strays.push_back(file);
    }
  }
  auto joined = [](const std::vector<std::string>& files) {
    std::string text;
    for (const std::string& file : files) text += (text.empty() ? "" : ", ") + Display(file);
    return text;
  };
  if (!seconds.empty()) {
    Log(state->context, kSecondRun, joined(seconds));
    return 0;
  }
  if (!strays.empty() && !state->request->addFiles) {
    Log(state->context, kStrays, joined(strays));
    return 0;
  }
  *additions = std::move(strays);
  return 1;
}

// ------------------------------------------------------ entries and edits

// Blocks that packing an image needs, kept from entry to entry: large blocks
// made afresh for every image cost more in page faults than their
// comparison does.
struct Scratch {
  std::vector<uint8_t> file, bitmap;
  BgraImage edited{}, original{};
  uint64_t Capacity() const {
    return file.capacity() + bitmap.capacity() + edited.pixels.capacity() +
           original.pixels.capacity();
  }
};

// The sets not in use, one per thread at most, and no more of them than
// fit in this many bytes together (a set that does not fit goes when its
// entry is done), so that what the shelf keeps stays small beside the
// run's memory budget at any number of workers.
constexpr uint64_t kShelvedScratch = uint64_t{64} << 20;

struct ScratchShelf {
  platform::Lock* lock = nullptr;
  std::vector<Scratch*> sets;
  uint64_t bytes = 0;  // of the sets on the shelf
  ~ScratchShelf() {
    for (Scratch* set : sets) delete set;
    platform::DestroyLock(lock);
  }
};

Scratch* TakeScratch(ScratchShelf* shelf) {
  Scratch* set = nullptr;
  platform::AcquireLock(shelf->lock);
  if (!shelf->sets.empty()) {
    set = shelf->sets.back();
    shelf->sets.pop_back();
    shelf->bytes -= set->Capacity();
  }
  platform::ReleaseLock(shelf->lock);
  return set ? set : new Scratch;
}

void ShelveScratch(ScratchShelf* shelf, Scratch* set) {
  const uint64_t bytes = set->Capacity();
  platform::AcquireLock(shelf->lock);
  const bool fits = bytes <= kShelvedScratch - shelf->bytes;
  if (fits) {
    shelf->sets.push_back(set);
    shelf->bytes += bytes;
  }
  platform::ReleaseLock(shelf->lock);
  if (!fits) delete set;
}

// One entry being packed: everything it reads or reports through is its
// own, so entries can be packed on any thread at once. Its notices are
// logged when it is retired, in entry order.
struct EntryScope {
  const PackRequest* request;
  const JobContext* keyContext;  // the request's PGA key, read only
  ByteStream* templateStream;    // the entry's own reading of the template
  ErrorText* errorText;
  Scratch* scratch;
  std::vector<std::pair<std::string, std::string>> notices;  // message, display name
  // The bytes that its files read whole and its decodes may take (0: no
  // limit), and what they took so far. An entry that needs more is put off,
  // to be packed alone.
  uint64_t allowance;
  uint64_t used;
  bool deferred;

  void Note(const char* message, const std::string& name) { notices.emplace_back(message, name); }
};

// Whether `bytes` more (a file read whole, an image decoded) fit the
// entry's allowance; when they do not, the entry is marked to be put off.
bool Affords(EntryScope* scope, uint64_t bytes) {
  scope->used += bytes;
  if (scope->allowance == 0 || scope->used <= scope->allowance) return true;
  scope->deferred = true;
  return false;
}

// Decodes an edited PNG file whole; 0 with the file named when it does not.
int DecodeEditedPng(EntryScope* scope, const std::string& relative, const std::vector<uint8_t>& data,
                    BgraImage* image) {
  if (!Affords(scope, 4 * PngPixels(data))) return 0;
  if (data.size() >= 0xFFFFFFFFu || !DecodePng(data.data(), uint32_t(data.size()), image)) {
    scope->Note(kBadPng, Display(JoinPath(scope->request->folder, relative)));
    return 0;
  }
  return 1;
}

// Reads an entry's file. 1 with *present false when there is none (a notice).
int ReadEntryFile(EntryScope* scope, const std::string& relative, bool* present,
                  std::vector<uint8_t>* data) {
  const std::string path = JoinPath(scope->request->folder, relative);
  *present = platform::PathExists(path.c_str());
  if (!*present) {
    scope->Note(kMissing, Display(path));
    return 1;
  }
  if (!ReadWholeFile(path, data, scope)) {
    if (!scope->deferred) scope->Note(kReadFile, Display(path));
    return 0;
  }
  return 1;
}

// The image of index `index` of a decoder, as its conversion writes it.
int OpenDecoderEntry(Decoder* decoder, uint32_t index, std::vector<uint8_t>* bytes,
                     ErrorText* errorText) {
  ByteStream* stream = nullptr;
  void* block = nullptr;
  uint32_t length = 0;
  if (!DecoderOpenEntry(decoder, index, &stream, &block, &length, errorText)) return 0;
  bytes->resize(length);
  const int read = length == 0 || StreamRead(stream, bytes->data(), length) == length;
  if (block) StreamDestroy(stream);
  MemFree(block);
  return read;
}

int PackPlain(EntryScope* scope, const EntryPlan& plan, EntryOutcome* outcome) {
  const std::string path = JoinPath(scope->request->folder, plan.files[0]);
  if (!platform::PathExists(path.c_str())) {
    scope->Note(kMissing, Display(path));
    return 1;
  }
  if (FileEqualsStretch(path, scope->templateStream, plan.offset, plan.size)) return 1;
  if (!ReadWholeFile(path, &outcome->data, scope)) {
    if (!scope->deferred) scope->Note(kReadFile, Display(path));
    return 0;
  }
  outcome->edited = true;
  return 1;
}

int PackPga(EntryScope* scope, const EntryPlan& plan, EntryOutcome* outcome) {
  std::vector<uint8_t> file;
  bool present = false;
  if (!ReadEntryFile(scope, plan.files[0], &present, &file)) return 0;
  if (!present) return 1;
  std::vector<uint8_t> stored, restored;
  if (!ReadStretch(scope->templateStream, plan.offset, plan.size, &stored)) {
    return SetError(scope->errorText, kReadTemplate), 0;
  }
  StreamSeek(scope->templateStream, plan.offset, SEEK_FROM_START);
  Decoder* pga = CreatePgaDecoder("pga", scope->templateStream, plan.size, scope->errorText,
                                  scope->keyContext);
  const int opened = pga && OpenDecoderEntry(pga, 0, &restored, scope->errorText);
  DestroyDecoder(pga);
  if (!opened) return SetError(scope->errorText, kReadTemplate), 0;
  if (SameBytes(file, restored.data(), uint32_t(restored.size()))) return 1;

  BgraImage image;
  if (!DecodeEditedPng(scope, plan.files[0], file, &image)) return 0;
  uint8_t key[8];
  PgaKeyOf(stored.data(), uint32_t(stored.size()), restored.data(), uint32_t(restored.size()), key);
  if (!EncodePga(file.data(), uint32_t(file.size()), key, &outcome->data, scope->errorText)) return 0;
  outcome->edited = true;
  return 1;
}

// One line of a frame list: "<name>, x:X, y:Y, width:W, height:H".
bool ParseListLine(const std::string& line, uint16_t values[4]) {
  const size_t at = line.rfind(", x:");
  if (at == std::string::npos) return false;
  static const char* const kFields[4] = {", x:", ", y:", ", width:", ", height:"};
  size_t position = at;
  for (int i = 0; i < 4; ++i) {
    const std::string field = kFields[i];
    if (line.compare(position, field.size(), field) != 0) return false;
    position += field.size();
    uint32_t value = 0;
    size_t digits = 0;
    while (position < line.size() && line[position] >= '0' && line[position] <= '9') {
      value = value * 10 + uint32_t(line[position++] - '0');
      if (++digits > 5 || value > 65535) return false;
    }
    if (digits == 0) return false;
    values[i] = uint16_t(value);
  }
  return position == line.size();
}

// The list's lines, the file and line named when one does not read.
int ParseList(EntryScope* scope, const std::string& relative, const std::vector<uint8_t>& text,
              std::vector<std::array<uint16_t, 4>>* lines) {
  uint32_t badLine = 0;
  if (ParseFrameList(text.data(), text.size(), lines, &badLine)) return 1;
  char where[32];
  platform::FormatText(where, ":%u", badLine);
  scope->Note(kBadList, Display(JoinPath(scope->request->folder, relative)) + where);
  return 0;
}

int PackChr(EntryScope* scope, const EntryPlan& plan, EntryOutcome* outcome) {
  ErrorText* errorText = scope->errorText;
  StreamSeek(scope->templateStream, plan.offset, SEEK_FROM_START);
  Decoder* chr = CreateChrDecoder("chr", scope->templateStream, plan.size, errorText,
                                  scope->keyContext);
  if (!chr) return SetError(errorText, kReadTemplate), 0;
  std::unique_ptr<Decoder, void (*)(Decoder*)> held(chr, DestroyDecoder);
  const uint32_t frames = chr->count;  // base image and sub-frames
  const ChrFrame* table = static_cast<const ChrFrame*>(chr->table);
  const bool hasList = DecoderEntryCount(chr) > frames;

  // Each image: the stored bytes, or the edited PNG.
  std::vector<std::vector<uint8_t>> edited(frames);
  std::vector<bool> changed(frames, false);
  std::vector<std::pair<uint32_t, uint32_t>> sizes(frames, {0, 0});
  bool any = false;
  for (uint32_t i = 0; i < frames; ++i) {
    if (i >= plan.files.size() || plan.files[i].empty()) continue;
    std::vector<uint8_t> file, image;
    bool present = false;
    if (!ReadEntryFile(scope, plan.files[i], &present, &file)) return 0;
    if (!present) continue;
    if (!OpenDecoderEntry(chr, i, &image, errorText)) return 0;
    if (SameBytes(file, image.data(), uint32_t(image.size()))) continue;
    BgraImage decoded;
    if (!DecodeEditedPng(scope, plan.files[i], file, &decoded)) return 0;
    sizes[i] = {decoded.width, decoded.height};
    edited[i] = std::move(file);
    changed[i] = any = true;
  }

  // The positions: the template's, or the edited list's, matched by order.
  std::vector<std::array<uint16_t, 4>> positions(frames);
  for (uint32_t i = 1; i < frames; ++i) {
    positions[i] = {table[i].x, table[i].y, table[i].width, table[i].height};
  }
  std::vector<bool> moved(frames, false);
  const std::string listFile = hasList && plan.files.size() > frames ? plan.files[frames] : "";
  if (!listFile.empty()) {
    std::vector<uint8_t> file, text;
    bool present = false;
    if (!ReadEntryFile(scope, listFile, &present, &file)) return 0;
    if (present) {
      if (!OpenDecoderEntry(chr, frames, &text, errorText)) return 0;
      if (!SameBytes(file, text.data(), uint32_t(text.size()))) {
        std::vector<std::array<uint16_t, 4>> lines;
        if (!ParseList(scope, listFile, file, &lines)) return 0;
        if (lines.size() != frames - 1) {
          scope->Note(kFrameCount, Display(JoinPath(scope->request->folder, listFile)));
          return 0;
        }
        for (uint32_t i = 1; i < frames; ++i) {
          moved[i] = lines[i - 1] != positions[i];
          any = any || moved[i];
          positions[i] = lines[i - 1];
        }
      }
    }
  }
  if (!any) return 1;

  // Positions are never applied to the images: a size that differs is a notice.
  for (uint32_t i = 1; i < frames; ++i) {
    if (!changed[i] && !moved[i]) continue;
    uint32_t width = sizes[i].first, height = sizes[i].second;
    if (!changed[i]) {
      std::vector<uint8_t> image;
      BgraImage decoded;
      if (OpenDecoderEntry(chr, i, &image, errorText)) {
        if (!Affords(scope, 4 * PngPixels(image))) return 0;
        if (DecodePng(image.data(), uint32_t(image.size()), &decoded)) {
          width = decoded.width;
          height = decoded.height;
        }
      }
      ClearError(errorText);
    }
    if (width != positions[i][2] || height != positions[i][3]) {
      const std::string name = listFile.empty() ? plan.files[i] : listFile;
      scope->Note(kPositionSize, Display(JoinPath(scope->request->folder, name)));
    }
  }

  std::vector<std::vector<uint8_t>> stored(frames);
  std::vector<ChrImage> images(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    ChrImage& image = images[i];
    image.name = chr->names + table[i].name;
    image.x = positions[i][0];
    image.y = positions[i][1];
    image.width = positions[i][2];
    image.height = positions[i][3];
    if (changed[i]) {
      image.data = edited[i].data();
      image.length = uint32_t(edited[i].size());
      image.stored = false;
    } else {
      if (!ReadStretch(scope->templateStream, uint64_t{plan.offset} + table[i].offset,
                       table[i].length, &stored[i])) {
        return SetError(errorText, kReadTemplate), 0;
      }
      image.data = stored[i].data();
      image.length = table[i].length;
      image.stored = true;
    }
  }
  // Bytes behind the last frame stay; on a sheet without frames they follow
  // the frame count behind the base image.
  const uint32_t end = table[frames - 1].offset + table[frames - 1].length + (frames == 1 ? 4 : 0);
  std::vector<uint8_t> tail;
  if (!ReadStretch(scope->templateStream, uint64_t{plan.offset} + end, plan.size - end, &tail)) {
    return SetError(errorText, kReadTemplate), 0;
  }
  if (!EncodeChr(images.data(), frames, tail.data(), uint32_t(tail.size()), &outcome->data,
                 errorText)) {
    return 0;
  }
  outcome->edited = true;
  return 1;
}

// The bitmap as its conversion wrote it, compared with the file: a BMP by
// its bytes, a PNG by its pixels and colour type.
int PackBitmap(EntryScope* scope, const EntryPlan& plan, EntryOutcome* outcome) {
  std::vector<uint8_t>& file = scope->scratch->file;
  std::vector<uint8_t>& bitmap = scope->scratch->bitmap;
  bool present = false;
  if (!ReadEntryFile(scope, plan.files[0], &present, &file)) return 0;
  if (!present) return 1;
  if (!ReadStretch(scope->templateStream, plan.offset, plan.size, &bitmap)) {
    return SetError(scope->errorText, kReadTemplate), 0;
  }
  const std::string& relative = plan.files[0];
  const bool png = relative.size() >= 4 && relative.compare(relative.size() - 4, 4, ".png") == 0;
  BgraImage& edited = scope->scratch->edited;
  if (png) {
    // Most files are unedited: decided a row at a time, with no image held.
    if (!Affords(scope, plan.matchMemory)) return 0;
    if (PngMatchesBitmap(file.data(), uint32_t(file.size()), bitmap.data(), uint32_t(bitmap.size()))) {
      return 1;
    }
    // Edited (or interlaced): decoded whole, compared again and encoded back.
    if (!DecodeEditedPng(scope, relative, file, &edited)) return 0;
    BgraImage& original = scope->scratch->original;
    if (!Affords(scope, 4 * plan.pixels)) return 0;
    if (BitmapToBgra(bitmap.data(), uint32_t(bitmap.size()), &original) &&
        original.width == edited.width && original.height == edited.height &&
        original.colourType == edited.colourType && original.pixels == edited.pixels) {
      return 1;
    }
  } else {
    ByteStream* measure = CreateDiscardStream();
    uint64_t written = 0;
    const int measured = WriteBitmapImage(measure, bitmap.data(), uint32_t(bitmap.size())) &&
                         StreamSize(measure, &written);
    StreamDestroy(measure);
    if (measured && written == file.size()) {
      std::vector<uint8_t> again(written);
      ByteStream* memory = CreateMemoryStream(again.data(), uint32_t(written), STREAM_WRITE);
      const int wrote = WriteBitmapImage(memory, bitmap.data(), uint32_t(bitmap.size()));
      StreamDestroy(memory);
      if (wrote && again == file) return 1;
    }
    if (!Affords(scope, 4 * BitmapPixels(file.data(), file.size()))) return 0;
    if (file.size() >= 0xFFFFFFFFu || !BitmapToBgra(file.data(), uint32_t(file.size()), &edited)) {
      scope->Note(kBadImage, Display(JoinPath(scope->request->folder, relative)));
      return 0;
    }
  }
  std::string problem;
  bool headerChanged = false;
  if (!Affords(scope, plan.size)) return 0;  // the new bitmap, about the old one's size
  if (!EncodeBitmapLike(bitmap.data(), uint32_t(bitmap.size()), edited, &outcome->data,
                        &problem, &headerChanged)) {
    scope->Note(problem.c_str(), Display(JoinPath(scope->request->folder, relative)));
    return 0;
  }
  if (headerChanged) scope->Note(kHeaderForm, Display(JoinPath(scope->request->folder, relative)));
  outcome->edited = true;
  return 1;
}

int PackEntry(EntryScope* scope, const EntryPlan& plan, EntryOutcome* outcome) {
  if (!plan.taken || plan.files.empty()) return 1;
  switch (plan.kind) {
    case EntryKind::Plain:
      return plan.files[0].empty() ? 1 : PackPlain(scope, plan, outcome);
    case EntryKind::Bitmap: return PackBitmap(scope, plan, outcome);
    case EntryKind::Pga: return PackPga(scope, plan, outcome);
    case EntryKind::Chr: return PackChr(scope, plan, outcome);
  }
  return 1;
}

// ------------------------------------------------------------ the output

// The new file: a temporary beside its final name, claimed at the end.
struct NewFile {
  platform::Directory* directory = nullptr;
  platform::TemporaryFile* temporary = nullptr;
  ByteStream* stream = nullptr;
  std::string leaf;
  ~NewFile() {
    StreamDestroy(stream);
    platform::DiscardTemporaryFile(temporary);
    platform::CloseDirectory(directory);
  }
};

int OpenNewFile(const std::string& output, NewFile* file) {
  const size_t slash = output.rfind(kPathSeparator);
  const std::string directory = slash == std::string::npos ? "." : output.substr(0, slash + 1);
  file->leaf = slash == std::string::npos ? output : output.substr(slash + 1);
  file->directory = platform::OpenOutputBase(directory.c_str());
  if (!file->directory) return 0;
  file->temporary = platform::CreateTemporaryFile(file->directory);
  if (!file->temporary) return 0;
  file->stream = CreateFileStream();
  return file->stream && AttachFileStream(file->stream,
                                          platform::TemporaryFileHandle(file->temporary),
                                          output.c_str());
}

// Flushes and claims the new file; Taken when its name is taken meanwhile.
platform::NameOutcome ClaimNewFile(NewFile* file) {
  StreamDestroy(file->stream);
  file->stream = nullptr;
  if (!platform::FinishTemporaryFile(file->temporary)) return platform::NameOutcome::Failed;
  const platform::NameOutcome outcome =
      platform::ClaimTemporaryFile(file->temporary, file->directory, file->leaf.c_str());
  if (outcome != platform::NameOutcome::Done) return outcome;
  if (!platform::FlushDirectory(file->directory)) {
    platform::UnclaimFile(file->directory, file->leaf.c_str());
    return platform::NameOutcome::Failed;
  }
  return outcome;
}

int WriteAt(ByteStream* out, uint64_t position, const void* data, uint32_t count) {
  return StreamSeek(out, int64_t(position), SEEK_FROM_START) &&
         (count == 0 || StreamWrite(out, data, count) == count);
}

int WriteLe32At(ByteStream* out, uint64_t position, uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  return WriteAt(out, position, bytes, 4);
}

// Copies `count` bytes from `offset` of the input to `position` of the output.
// The template's copy moves in larger pieces than an entry's.
constexpr uint32_t kTemplateCopyPiece = 1u << 20;

// With `writeback`, the device is given what was copied every 32 MiB, so
// that a long copy (the template) is mostly on the device when the new file
// is flushed at the end, instead of all of it being written then.
int CopyStretch(ByteStream* in, uint64_t offset, ByteStream* out, uint64_t position,
                uint64_t count, const platform::TemporaryFile* writeback = nullptr) {
  if (!StreamSeek(in, int64_t(offset), SEEK_FROM_START) ||
      !StreamSeek(out, int64_t(position), SEEK_FROM_START)) {
    return 0;
  }
  const uint32_t kPiece = writeback ? kTemplateCopyPiece : 65536;
  constexpr uint64_t kWritebackEvery = uint64_t{32} << 20;
  std::vector<uint8_t> piece(count < kPiece ? size_t(count) : kPiece);
  uint64_t sinceWriteback = 0;
  while (count) {
    const uint32_t n = count < kPiece ? uint32_t(count) : kPiece;
    if (StreamRead(in, piece.data(), n) != n || StreamWrite(out, piece.data(), n) != n) return 0;
    count -= n;
    sinceWriteback += n;
    if (writeback && sinceWriteback >= kWritebackEvery) {
      platform::StartTemporaryWriteback(writeback);
      sinceWriteback = 0;
    }
  }
  return 1;
}

// True when [offset, offset + size) of record `self` overlaps no other
// record's data and lies behind `dataStart`.
bool OwnsExtent(const StoredPakIndex& index, uint32_t self, uint64_t dataStart) {
  const StoredPakRecord& r = index.records[self];
  if (r.offset < dataStart) return false;
  for (uint32_t j = 0; j < index.records.size(); ++j) {
    const StoredPakRecord& o = index.records[j];
    if (j == self || o.size == 0) continue;
    if (uint64_t{o.offset} < uint64_t{r.offset} + r.size &&
        uint64_t{r.offset} < uint64_t{o.offset} + o.size) {
      return false;
    }
  }
  return true;
}

// The name of an added file as the archive stores it: code page 932, '/'
// between directories.
bool AddedName(const std::string& relative, std::string* name) {
  std::string utf8 = relative;
  std::replace(utf8.begin(), utf8.end(), kPathSeparator, '/');
  return platform::Utf8ToCp932(utf8.c_str(), name);
}

// ------------------------------------------------------------- the entries

// The copy of the template that a new archive starts as, on a thread of its
// own, started before the entries are planned so that it overlaps the
// listing, the plan and the comparisons. Without workers it is made at once.
// Entries are placed over it once it has ended, so what they show waits for
// it: a copy that fails shows its failure alone, as when it came first.
struct TemplateCopy {
  const char* templatePath;
  uint64_t size;
  ByteStream* out;
  const platform::TemporaryFile* temporary;  // the new file, for its writeback
  platform::Lock* lock = nullptr;
  platform::Thread* thread = nullptr;  // none: not started, or joined
  bool ended = true;                   // under the lock while the thread runs
  int copied = 1;
  ~TemplateCopy() {
    if (thread) platform::JoinThread(thread);
    platform::DestroyLock(lock);
  }
};

void CopyTemplate(void* argument) {
  TemplateCopy* c = static_cast<TemplateCopy*>(argument);
  StreamHolder in{OpenRead(c->templatePath)};
  const int copied = in.stream && CopyStretch(in.stream, 0, c->out, 0, c->size, c->temporary);
  platform::AcquireLock(c->lock);
  c->copied = copied;
  c->ended = true;
  platform::ReleaseLock(c->lock);
}

// Starts the copy: on its own thread with workers, else in line. 1, or 0
// with the reason in the error text.
int StartTemplateCopy(PackState* state, TemplateCopy* c, ByteStream* out,
                      const platform::TemporaryFile* temporary) {
  c->templatePath = state->request->templatePath;
  c->size = state->templateSize;
  c->out = out;
  c->temporary = temporary;
  state->copy = c;
  if (state->pool && (c->lock = platform::CreateLock())) {
    c->ended = false;
    if ((c->thread = platform::StartJoinableThread(CopyTemplate, c))) return 1;
    c->ended = true;
  }
  if (CopyStretch(state->templateStream, 0, out, 0, state->templateSize, temporary)) return 1;
  return SetError(state->errorText, kOutputFailed), 0;
}

// Whether the copy has ended (waiting for it when `wait`); once it has, the
// new file is the driver's again. A copy that failed refuses the repack.
bool CopyEnded(PackState* state, bool wait) {
  TemplateCopy* c = state->copy;
  if (!c || !c->thread) return true;
  if (!wait) {
    platform::AcquireLock(c->lock);
    const bool ended = c->ended;
    platform::ReleaseLock(c->lock);
    if (!ended) return false;
  }
  platform::JoinThread(c->thread);
  c->thread = nullptr;
  if (!c->copied && !state->failed) {
    SetError(state->errorText, kOutputFailed);
    state->failed = true;
  }
  return true;
}

// Whether entries retired now are shown and placed at once: the listing is
// checked and the copy has ended.
bool ShowsEntries(PackState* state) { return state->checked && CopyEnded(state, false); }

// One entry being packed and what it became: packed on a worker, placed
// in the new file when its task is retired, on the driver's thread and in
// entry order, so the file is the same whatever the number of workers.
struct PackedEntry {
  const EntryPlan* plan;
  EntryScope scope;
  EntryOutcome outcome;
  int packed;
  std::string error;  // the entry's error text when it was refused
  uint64_t early;     // of the new data, counted among the early edits
};

// Packs the entry, reading the template through `templateStream`;
// `allowance` bounds its decodes (0: no bound). 1/0 as PackEntry; a deferred
// entry (scope.deferred) has packed nothing.
int RunEntry(PackState* state, PackedEntry* e, uint64_t allowance, ByteStream* templateStream) {
  EntryScope& scope = e->scope;
  scope.notices.clear();
  scope.allowance = allowance;
  scope.used = 0;
  scope.deferred = false;
  scope.request = state->request;
  scope.keyContext = state->keyContext;
  e->outcome = EntryOutcome{};
  e->error.clear();
  ErrorText* errorText = CreateErrorText(0);
  if (!errorText || !templateStream) {
    DestroyErrorText(errorText);
    e->error = templateStream ? kMemory.c_str() : kReadTemplate.c_str();
    return 0;
  }
  scope.templateStream = templateStream;
  scope.errorText = errorText;
  scope.scratch = TakeScratch(state->shelf);
  const int packed = PackEntry(&scope, *e->plan, &e->outcome);
  ShelveScratch(state->shelf, scope.scratch);
  if (!packed && HasError(errorText)) e->error = ErrorMessage(errorText);
  DestroyErrorText(errorText);
  scope.scratch = nullptr;
  scope.templateStream = nullptr;
  scope.errorText = nullptr;
  return packed;
}

// The entry's notices, then its refusal, as packing it in line would give.
int ReportEntry(PackState* state, PackedEntry* e) {
  for (const auto& [message, name] : e->scope.notices) Log(state->context, message.c_str(), name);
  if (e->packed) return 1;
  if (!e->error.empty()) SetError(state->errorText, e->error.c_str());
  return 0;
}

// One task of the pool: a bitmap, PGA or CHR entry alone, or a run of
// consecutive entries that are only compared by their bytes (most of an
// archive: scripts, sounds, images stored as they are). Handing those over
// one by one made the driver's thread the limit, at a task and two wake-ups
// per entry of a few kilobytes; a run goes as one task, its entries packed
// in order on one worker and retired in order.
struct EntryTask {
  PoolTask task;  // first: the pool hands this back
  PackState* state;
  bool early;     // handed over before the listing was checked
  std::vector<PackedEntry> entries;
};

// The tasks retired before the listing was checked, in order, and the new
// data that their edited entries keep meanwhile: at most this much in all,
// beside the run's memory budget. An edited entry beyond it is put off, to
// be packed again when it is retired.
constexpr uint64_t kEarlyEdits = uint64_t{64} << 20;

struct EarlyTasks {
  platform::Lock* lock = nullptr;
  uint64_t kept = 0;  // under the lock
  std::vector<EntryTask*> held;
  ~EarlyTasks() {
    for (EntryTask* t : held) delete t;
    platform::DestroyLock(lock);
  }
};

bool KeepEarlyEdit(EarlyTasks* early, uint64_t bytes) {
  platform::AcquireLock(early->lock);
  const bool fits = bytes <= kEarlyEdits - early->kept;
  if (fits) early->kept += bytes;
  platform::ReleaseLock(early->lock);
  return fits;
}

void ReleaseEarlyEdit(EarlyTasks* early, uint64_t bytes) {
  if (!bytes) return;
  platform::AcquireLock(early->lock);
  early->kept -= bytes;
  platform::ReleaseLock(early->lock);
}

// A run ends at this many entries or bytes of entry data to compare, so that
// it stays short beside a bitmap's comparison.
constexpr size_t kRunEntries = 64;
constexpr uint64_t kRunBytes = uint64_t{4} << 20;

// The most that an entry compared by its bytes reads whole (an edited file:
// its new data, kept until the entry is retired); one that needs more is put
// off, to be packed alone.
constexpr uint64_t kPlainAllowance = uint64_t{64} << 10;

bool HasFiles(const EntryPlan& plan) {
  return plan.taken && std::any_of(plan.files.begin(), plan.files.end(),
                                   [](const std::string& f) { return !f.empty(); });
}

void PackEntryTask(PoolTask* task) {
  EntryTask* t = reinterpret_cast<EntryTask*>(task);
  StreamHolder templateFile{OpenRead(t->state->request->templatePath)};
  uint64_t kept = 0;
  for (PackedEntry& e : t->entries) {
    if (!HasFiles(*e.plan)) {
      e.packed = 1;  // nothing of it to compare: stored bytes
      continue;
    }
    e.packed = RunEntry(t->state, &e, e.scope.allowance, templateFile.stream);
    if (t->early && e.outcome.edited) {
      if (KeepEarlyEdit(t->state->early, e.outcome.data.capacity())) {
        e.early = e.outcome.data.capacity();
      } else {
        e.outcome = EntryOutcome{};
        e.scope.deferred = true;
      }
    }
    kept += e.outcome.data.capacity();
  }
  // What the task keeps until it is retired: its entries' new data.
  t->task.memory = kept;
}

// The archive being written while entries are retired, over the copy of
// the template.
struct ArchiveOutput {
  ByteStream* out;
  uint64_t newEnd;   // of the grown index: data before it moves
  uint64_t end;      // of the new file's data
  std::vector<uint32_t> offsets, sizes;
  std::vector<bool> rewritten;

  bool Append(uint64_t count, uint32_t* offset) {
    if (end + count > 0xFFFFFFFFu) return false;
    *offset = uint32_t(end);
    end += count;
    return true;
  }
};

// Puts an entry's outcome into the archive: an edited entry's data in place
// when it fits in an extent that it shares with no other entry, else at the
// end. 1, or 0 with the reason in the error text.
int PlaceEntry(PackState* state, const EntryPlan& plan, const EntryOutcome& outcome) {
  ErrorText* errorText = state->errorText;
  ArchiveOutput* o = state->output;
  if (!outcome.edited) return 1;
  const uint32_t r = plan.record;
  if (outcome.data.size() >= 0xFFFFFFFFu) return SetError(errorText, kTooLarge), 0;
  const uint32_t size = uint32_t(outcome.data.size());
  uint32_t offset = o->offsets[r];
  if (o->rewritten[r] || size > plan.size || !OwnsExtent(state->index, r, o->newEnd)) {
    if (!o->Append(size, &offset)) return SetError(errorText, kTooLarge), 0;
  }
  if (!WriteAt(o->out, offset, outcome.data.data(), size)) return SetError(errorText, kOutputFailed), 0;
  o->offsets[r] = offset;
  o->sizes[r] = size;
  o->rewritten[r] = true;
  return 1;
}

// Places the task's entries and frees it.
void PlaceEntries(PackState* state, EntryTask* t) {
  for (PackedEntry& e : t->entries) ReleaseEarlyEdit(state->early, e.early);
  for (PackedEntry& e : t->entries) {
    if (state->failed) break;
    // Put off for its size: packed now, alone on this thread.
    if (e.scope.deferred) e.packed = RunEntry(state, &e, 0, state->templateStream);
    if (!ReportEntry(state, &e) || !PlaceEntry(state, *e.plan, e.outcome)) state->failed = true;
    else AddItemsDone(state->context, 1);
  }
  delete t;
}

// The tasks retired before entries were shown, placed now: before every
// later one. The first that places them has waited for the copy (`wait`)
// or found it ended.
void PlaceEarlyEntries(PackState* state, bool wait) {
  if (!state->checked || !CopyEnded(state, wait)) return;
  std::vector<EntryTask*> held = std::move(state->early->held);
  state->early->held.clear();
  for (size_t k = 0; k < held.size(); ++k) {
    EntryTask* t = held[k];
    held[k] = nullptr;
    PlaceEntries(state, t);
  }
}

void RetireEntry(PoolTask* task) {
  EntryTask* t = reinterpret_cast<EntryTask*>(task);
  PackState* state = t->state;
  if (!state->failed && !ShowsEntries(state)) {
    state->early->held.push_back(t);
    return;
  }
  PlaceEarlyEntries(state, false);
  PlaceEntries(state, t);
}

void DropEntry(PoolTask* task) { delete reinterpret_cast<EntryTask*>(task); }

EntryTask* NewEntryTask(PackState* state) {
  EntryTask* t = new (std::nothrow) EntryTask{};
  if (!t) {
    SetMemoryError(state->errorText, kMemory, sizeof(EntryTask));
    state->failed = true;
    return nullptr;
  }
  t->state = state;
  t->task.retire = RetireEntry;
  t->task.drop = DropEntry;
  return t;
}

// What packing the entry holds, and the bound of what it reads whole and
// decodes (its allowance). Counted against the allowance: the files read
// whole, the images decoded and a new bitmap (for a bitmap compared with a
// PNG its file, as large as it is now, and the rows of the comparison; with
// a BMP its file and both images of its pixels; for a PGA or CHR entry its
// files and an edited image of four times the entry's size in pixels; an
// edited plain file of up to 64 KiB): an entry that needs more, an edited
// image above all, is put off. Beside them the stored data (and what a PGA
// or CHR entry's decoder restores).
uint64_t EntryMemory(const std::string& folder, const EntryPlan& plan, uint64_t* allowance) {
  const uint64_t size = plan.size;
  uint64_t held = 2 * size;
  switch (plan.kind) {
    case EntryKind::Plain:
      *allowance = kPlainAllowance;
      held = 0;
      break;
    case EntryKind::Bitmap: {
      const std::string& file = plan.files.empty() ? std::string() : plan.files[0];
      const bool png = file.size() >= 4 && file.compare(file.size() - 4, 4, ".png") == 0;
      if (png) {
        // A PNG compressed the bitmap: reserving its bitmap's size and more
        // for it (what a PNG of incompressible pixels may take, a filter
        // byte per row and its chunks) let only half as many be compared at
        // once. One that cannot be measured is given that much.
        uint64_t bytes = size + size / 8 + (uint64_t{4} << 10);
        StreamHolder measured{OpenRead(JoinPath(folder, file))};
        if (measured.stream) StreamSize(measured.stream, &bytes);
        *allowance = bytes + (uint64_t{4} << 10) + plan.matchMemory;
      } else {
        *allowance = size + 8 * plan.pixels;
      }
      held = size;
      break;
    }
    case EntryKind::Pga:
    case EntryKind::Chr: *allowance = 5 * size; break;
  }
  return *allowance + held + (uint64_t{128} << 10);
}

// The entries handed to the pool in runs (see EntryTask), or packed in line
// without one.
struct EntrySubmitter {
  PackState* state;
  EntryTask* run = nullptr;  // the run being gathered
  uint64_t runBytes = 0;     // of its entries that are compared
  uint64_t runLargest = 0;   // its largest entry
  bool runCompares = false;
  ~EntrySubmitter() { delete run; }

  // Hands the gathered run to the pool. Its entries are packed one after
  // another: it holds the working memory of one of them, and the new data
  // of each edited one until it is retired.
  void Flush() {
    if (!run) return;
    EntryTask* t = run;
    run = nullptr;
    const uint64_t memory =
        runCompares ? (uint64_t{128} << 10) + t->entries.size() * kPlainAllowance : 0;
    if (runCompares) t->task.work = PackEntryTask;
    t->early = !ShowsEntries(state);
    ReserveConversionSlot(state->pool, memory, runLargest);
    SubmitConversion(state->pool, &t->task);
    runBytes = runLargest = 0;
    runCompares = false;
  }

  void Submit(const EntryPlan& plan) {
    state->submitted += 1;
    PackedEntry entry{};
    entry.plan = &plan;
    if (!state->pool) {
      EntryTask* t = NewEntryTask(state);
      if (!t) return;
      entry.packed = RunEntry(state, &entry, 0, state->templateStream);
      t->entries.push_back(std::move(entry));
      RetireEntry(&t->task);
      return;
    }
    const bool compares = HasFiles(plan);
    if (!compares) entry.packed = 1;  // nothing of it to compare: stored bytes
    uint64_t allowance = 0;
    const uint64_t memory = EntryMemory(state->request->folder, plan, &allowance);
    entry.scope.allowance = allowance;
    if (compares && plan.kind != EntryKind::Plain) {
      // An image or sheet: a task of its own, with what its comparison holds.
      Flush();
      EntryTask* t = NewEntryTask(state);
      if (!t) return;
      t->entries.push_back(std::move(entry));
      t->task.work = PackEntryTask;
      t->early = !ShowsEntries(state);
      ReserveConversionSlot(state->pool, memory, plan.size);
      SubmitConversion(state->pool, &t->task);
      return;
    }
    if (!run && !(run = NewEntryTask(state))) return;
    run->entries.push_back(std::move(entry));
    runLargest = std::max<uint64_t>(runLargest, plan.size);
    if (compares) {
      runBytes += plan.size;
      runCompares = true;
    }
    if (run->entries.size() >= kRunEntries || runBytes >= kRunBytes) Flush();
  }
};

// Hands every entry to the workers as soon as the listing has named its
// files, until the listing ends (or a stop or pause is asked for: they are
// answered after the check, as before).
void SubmitWhileListing(PackState* state, EntrySubmitter* submitter) {
  while (state->mapped < state->plans.size() && !state->failed) {
    WaitWhilePaused(state->context);
    if (IsStopRequested(state->context)) return;
    if (state->listing->Finished()) return;
    if (MapNextEntry(state, true) != 1) return;
    submitter->Submit(state->plans[state->mapped - 1]);
  }
}

// ------------------------------------------------------------ the writing

// Rebuilds the archive: the template copied, edited entries written in
// place or appended, added files appended with their records behind the
// index. 1, or 0 with the reason logged or in the error text; -1 stopped.
int WriteArchive(PackState* state, NewFile* file, const std::vector<std::string>& additions,
                 EntrySubmitter* submitter) {
  ErrorText* errorText = state->errorText;
  ByteStream* in = state->templateStream;
  ByteStream* out = file->stream;
  const StoredPakIndex& index = state->index;
  const int version = index.version;

  // Added records make the index longer; data inside the grown part moves.
  std::vector<PakRecord> added;
  for (const std::string& relative : additions) {
    PakRecord record{};
    if (!AddedName(relative, &record.name)) {
      Log(state->context, kNoSjisName, Display(JoinPath(state->request->folder, relative)));
      return 0;
    }
    added.push_back(record);
  }
  ArchiveOutput output;
  output.out = out;
  const uint64_t oldEnd = index.indexEnd;
  output.newEnd = oldEnd + (added.empty() ? 0 : PakIndexBytes(version, added.data(),
                                                               uint32_t(added.size())) -
                                                      PakIndexBytes(version, nullptr, 0));
  const uint64_t newEnd = output.newEnd;
  output.end = std::max<uint64_t>(state->templateSize, newEnd);
  output.offsets.resize(index.records.size());
  output.sizes.resize(index.records.size());
  output.rewritten.assign(index.records.size(), false);
  for (size_t r = 0; r < index.records.size(); ++r) {
    output.offsets[r] = index.records[r].offset;
    output.sizes[r] = index.records[r].size;
  }
  state->output = &output;
  std::vector<uint32_t>& offsets = output.offsets;
  std::vector<uint32_t>& sizes = output.sizes;
  std::vector<bool>& rewritten = output.rewritten;
  auto append = [&](uint64_t count, uint32_t* offset) { return output.Append(count, offset); };

  SetFileTotal(state->context, 1);
  AddItemTotal(state->context, uint32_t(state->plans.size() + additions.size()));
  int stopped = 0;
  PlaceEarlyEntries(state, false);
  for (size_t e = state->submitted; e < state->plans.size(); ++e) {
    WaitWhilePaused(state->context);
    if (state->failed) break;
    if (IsStopRequested(state->context) || ConversionsStopped(state->pool)) {
      StopConversions(state->pool);
      stopped = 1;
      break;
    }
    submitter->Submit(state->plans[e]);
  }
  if (!stopped && !state->failed) submitter->Flush();
  FinishConversions(state->pool);
  if (stopped || ConversionsStopped(state->pool)) return -1;
  // What waited for the copy goes now, in order, before what follows.
  PlaceEarlyEntries(state, true);
  if (state->failed) return 0;

  for (size_t a = 0; a < additions.size(); ++a) {
    const std::string path = JoinPath(state->request->folder, additions[a]);
    StreamHolder source{OpenRead(path)};
    uint64_t size = 0;
    if (!source.stream || !StreamSize(source.stream, &size)) {
      Log(state->context, kReadFile, Display(path));
      return 0;
    }
    if (size >= 0xFFFFFFFFu || !append(size, &added[a].offset)) return SetError(errorText, kTooLarge), 0;
    added[a].size = uint32_t(size);
    if (!CopyStretch(source.stream, 0, out, added[a].offset, size)) {
      Log(state->context, kReadFile, Display(path));
      return 0;
    }
    AddItemsDone(state->context, 1);
  }

  // Data that lies where the index changes (its grown part, the count, the
  // fields rewritten: a version 1 entry may start inside the index) moves to
  // the end with the bytes it had, and its own fields change in turn.
  std::vector<std::pair<uint64_t, uint64_t>> changing;  // [from, to) of the index
  if (newEnd > oldEnd) {
    changing.push_back({oldEnd, newEnd});
    changing.push_back({version == 1 ? 8u : 6u, version == 1 ? 12u : 10u});
  }
  for (size_t r = 0; r < index.records.size(); ++r) {
    if (rewritten[r]) {
      changing.push_back({index.records[r].offsetField, index.records[r].offsetField + 4});
      changing.push_back({index.records[r].sizeField, index.records[r].sizeField + 4});
    }
  }
  for (bool moved = true; moved;) {
    moved = false;
    for (size_t r = 0; r < index.records.size(); ++r) {
      const StoredPakRecord& record = index.records[r];
      if (rewritten[r]) continue;
      bool inside = record.size == 0 && version == 2 && record.offset < newEnd;
      for (const auto& [from, to] : changing) {
        inside = inside || (record.size != 0 && record.offset < to &&
                            uint64_t{record.offset} + record.size > from);
      }
      if (!inside) continue;
      uint32_t offset = 0;
      if (!append(record.size, &offset)) return SetError(errorText, kTooLarge), 0;
      if (record.size && !CopyStretch(in, record.offset, out, offset, record.size)) {
        return SetError(errorText, kOutputFailed), 0;
      }
      offsets[r] = offset;
      rewritten[r] = moved = true;
      changing.push_back({record.offsetField, record.offsetField + 4});
      changing.push_back({record.sizeField, record.sizeField + 4});
    }
  }

  // Only the fields of what changed are written; every other byte of the
  // index stays as stored.
  for (size_t r = 0; r < index.records.size(); ++r) {
    if (!rewritten[r]) continue;
    if (!WriteLe32At(out, index.records[r].offsetField, offsets[r]) ||
        !WriteLe32At(out, index.records[r].sizeField, sizes[r])) {
      return SetError(errorText, kOutputFailed), 0;
    }
  }
  if (!added.empty()) {
    std::vector<uint8_t> grown;
    const uint64_t total = uint64_t{index.records.size()} + added.size();
    if (total > PAK_MAX_ENTRIES) return SetError(errorText, kTooLarge), 0;
    if (!EncodePakIndex(version, added.data(), uint32_t(added.size()), 0, &grown, errorText)) {
      return 0;
    }
    const uint32_t header = version == 1 ? 12 : 10;
    if (!WriteAt(out, oldEnd, grown.data() + header, uint32_t(grown.size() - header)) ||
        !WriteLe32At(out, version == 1 ? 8 : 6, uint32_t(total))) {
      return SetError(errorText, kOutputFailed), 0;
    }
  }
  return 1;
}

// A top-level image or sheet: the template's bytes, or the entry rebuilt.
int WriteSingle(PackState* state, NewFile* file) {
  SetFileTotal(state->context, 1);
  AddItemTotal(state->context, 1);
  PackedEntry entry{};
  entry.plan = &state->plans[0];
  entry.packed = RunEntry(state, &entry, 0, state->templateStream);
  if (!ReportEntry(state, &entry)) return 0;
  AddItemsDone(state->context, 1);
  const EntryOutcome& outcome = entry.outcome;
  const int written =
      outcome.edited
          ? WriteAt(file->stream, 0, outcome.data.data(), uint32_t(outcome.data.size()))
          : CopyStretch(state->templateStream, 0, file->stream, 0, state->templateSize);
  if (!written) SetError(state->errorText, kOutputFailed);
  return written;
}

// An archive of every file of the folder, as stored.
int WriteFromFolder(PackState* state, NewFile* file) {
  std::vector<std::string> files;
  if (!WalkFolder(state->request->folder, &files)) {
    Log(state->context, kFolderUnreadable, Display(state->request->folder));
    return 0;
  }
  std::vector<PakRecord> records;
  bool anyData = false;
  for (const std::string& relative : files) {
    const std::string path = JoinPath(state->request->folder, relative);
    PakRecord record{};
    if (!AddedName(relative, &record.name)) {
      Log(state->context, kNoSjisName, Display(path));
      return 0;
    }
    StreamHolder source{OpenRead(path)};
    uint64_t size = 0;
    if (!source.stream || !StreamSize(source.stream, &size)) {
      Log(state->context, kReadFile, Display(path));
      return 0;
    }
    if (size >= 0xFFFFFFFFu) return SetError(state->errorText, kTooLarge), 0;
    record.size = uint32_t(size);
    anyData = anyData || size != 0;
    records.push_back(record);
  }
  if (!anyData) {
    Log(state->context, kNoData, Display(state->request->folder));
    return 0;
  }
  const int version = state->request->pakVersion == 2 ? 2 : 1;
  std::vector<uint8_t> head;
  if (!LayOutPakRecords(version, records.data(), uint32_t(records.size()), state->errorText) ||
      !EncodePakIndex(version, records.data(), uint32_t(records.size()), 0, &head,
                      state->errorText)) {
    return 0;
  }
  if (!WriteAt(file->stream, 0, head.data(), uint32_t(head.size()))) {
    return SetError(state->errorText, kOutputFailed), 0;
  }
  SetFileTotal(state->context, 1);
  AddItemTotal(state->context, uint32_t(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    if (IsStopRequested(state->context)) return -1;
    const std::string path = JoinPath(state->request->folder, files[i]);
    StreamHolder source{OpenRead(path)};
    uint64_t size = 0;
    // A file that changed size since it was measured would break the layout.
    if (!source.stream || !StreamSize(source.stream, &size) || size != records[i].size ||
        !CopyStretch(source.stream, 0, file->stream, records[i].offset, size)) {
      Log(state->context, kReadFile, Display(path));
      return 0;
    }
    AddItemsDone(state->context, 1);
  }
  return 1;
}

PackResult Pack(const PackRequest* request, JobContext* context, ErrorText* errorText) {
  const std::string output = request->output ? request->output : "";
  if (output.empty() || !request->folder) return PackResult::Refused;
  // The new file never replaces anything, the template least of all.
  if (platform::PathExists(output.c_str())) {
    Log(context, kOutputExists, Display(output));
    return PackResult::Refused;
  }
  PackState state{};
  state.request = request;
  state.context = context;
  state.errorText = errorText;
  std::unique_ptr<JobContext, void (*)(JobContext*)> keyContext(CreateJobContext(),
                                                                 DestroyJobContext);
  if (!keyContext) return SetMemoryError(errorText, kMemory, sizeof(JobContext)), PackResult::Refused;
  keyContext->pgaKey = request->pgaKey;
  state.keyContext = keyContext.get();
  ScratchShelf shelf;
  shelf.lock = platform::CreateLock();
  if (!shelf.lock) return SetMemoryError(errorText, kMemory, 0), PackResult::Refused;
  state.shelf = &shelf;

  StreamHolder templateFile;
  NewFile file;
  EarlyTasks early;
  early.lock = platform::CreateLock();
  if (!early.lock) return SetMemoryError(errorText, kMemory, 0), PackResult::Refused;
  state.early = &early;
  TemplateCopy copy;
  // The entries of an archive are compared and encoded on the workers
  // (none: one worker asked for, or no threads: in line). Declared after
  // the new file, which its last tasks write, and the tasks held for the
  // listing's check, so it ends first.
  std::unique_ptr<ConversionPool, void (*)(ConversionPool*)> pool(nullptr, DestroyConversionPool);
  EntrySubmitter submitter{&state};
  Listing listing;
  std::vector<std::string> additions;
  if (request->templatePath) {
    ShowSource(context, request->templatePath);
    templateFile.stream = OpenRead(request->templatePath);
    if (!templateFile.stream || !StreamSize(templateFile.stream, &state.templateSize)) {
      Log(context, kOpenTemplate, Display(request->templatePath));
      return PackResult::Refused;
    }
    state.templateStream = templateFile.stream;
    // An archive is copied into the new file while its entries are being
    // planned; a refusal discards the copy with the unnamed temporary.
    if (IsArchiveTemplate(&state)) {
      if (!OpenNewFile(output, &file)) {
        Log(context, kOutputFailed, Display(output));
        return PackResult::Refused;
      }
      pool.reset(CreateConversionPool(request->workers ? request->workers : platform::ProcessorCount(),
                                      context));
      state.pool = pool.get();
      if (!StartTemplateCopy(&state, &copy, file.stream, file.temporary)) return PackResult::Refused;
    }
    // With workers, the listing runs beside the plan and the entries whose
    // files it has named are packed meanwhile; what they show waits for
    // the check of the whole listing, and a refusal drops them.
    listing.Start(request, state.pool != nullptr);
    state.listing = &listing.feed;
    const int planned = PlanEntries(&state);
    if (planned && state.pool) SubmitWhileListing(&state, &submitter);
    const int listed = listing.Finish();
    state.failed = true;  // until checked: what the workers finish shows nothing
    if (!listed) return SetMemoryError(errorText, kMemory, 0), PackResult::Refused;
    if (!planned || !MapEntries(&state) || !CheckStrays(&state, &additions)) return PackResult::Refused;
    state.failed = false;
    state.checked = true;
  } else {
    ShowSource(context, request->folder);
  }

  if (!file.stream && !OpenNewFile(output, &file)) {
    Log(context, kOutputFailed, Display(output));
    return PackResult::Refused;
  }
  ShowDestination(context, output.c_str());
  const int written = !request->templatePath ? WriteFromFolder(&state, &file)
                      : state.archive        ? WriteArchive(&state, &file, additions, &submitter)
                                             : WriteSingle(&state, &file);
  if (written < 0) return PackResult::Stopped;
  if (!written) return PackResult::Refused;
  switch (ClaimNewFile(&file)) {
    case platform::NameOutcome::Done: break;
    case platform::NameOutcome::Taken:
      Log(context, kOutputExists, Display(output));
      return PackResult::Refused;
    case platform::NameOutcome::Failed:
      Log(context, kOutputFailed, Display(output));
      return PackResult::Refused;
  }
  AddFilesDone(context, 1);
  AddOutputs(context, 1);
  return PackResult::Done;
}

}  // namespace

int ParseFrameList(const uint8_t* text, size_t length, std::vector<std::array<uint16_t, 4>>* frames,
                   uint32_t* badLine) {
  const std::string all = length ? std::string(reinterpret_cast<const char*>(text), length) : "";
  size_t start = 0;
  uint32_t number = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    ++number;
    if (line.empty() && start >= all.size()) break;
    std::array<uint16_t, 4> values{};
    if (!ParseListLine(line, values.data())) {
      *badLine = number;
      return 0;
    }
    frames->push_back(values);
  }
  return 1;
}

PackResult RunPackJob(const PackRequest* request, JobContext* jobContext) {
  PackResult result = PackResult::Refused;
  ErrorText* errorText = CreateErrorText(0);
  if (request && errorText) {
    result = Pack(request, jobContext, errorText);
    // A refusal worded on the way down is logged with the template's name.
    if (result == PackResult::Refused && HasError(errorText)) {
      const char* name = request->templatePath ? request->templatePath : request->folder;
      LogMessage(jobContext, ErrorMessage(errorText), name ? Display(name).c_str() : nullptr);
    }
  }
  DestroyErrorText(errorText);
  NotifyJobFinished(jobContext);
  return result;
}

}  // namespace tova
