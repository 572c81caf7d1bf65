// The job context: the one seam between the conversion code and whatever
// presents a job (the dialog, the command line, a test). It holds five
// progress counters and ten callback slots; each slot is a function with its
// own user-data word, handed back to it on every call. Every operation has a
// defined result when the record or its slot is empty.
#pragma once

#include <cstdint>
#include <string>

namespace tova {

inline constexpr int IMAGE_FORMAT_BMP = 0;           // every image as BMP
inline constexpr int IMAGE_FORMAT_PNG = 1;           // every image as PNG
inline constexpr int IMAGE_FORMAT_PNG_IF_ALPHA = 2;  // PNG with alpha channel, else BMP
inline constexpr int DEFAULT_COMPRESSION_LEVEL = 9;

using QueryFunction = int (*)(void* userData);
using ShowTextFunction = void (*)(void* userData, const char* text);
using ShowFileProgressFunction = void (*)(void* userData, uint32_t done, uint32_t total);
using ShowItemProgressFunction = void (*)(void* userData, uint32_t outputs, uint32_t done,
                                          uint32_t total);
using LogMessageFunction = void (*)(void* userData, const char* message, const char* name);
using NotifyFunction = void (*)(void* userData);

// One output, reported once its name is claimed (in a listing: once the name
// a run into an empty base would claim is known). The texts are borrowed for
// the call.
struct OutputReport {
  const char* kind;          // "png", "data", "bitmap 3x2 24", "chr-frame", ...
  const char* entry;         // the error file name of what is written (display form), or none
  const char* member;        // the archive member it comes from, as entry patterns see
                             // it (UTF-8, '/' between components); none: a file itself
  const char* path;          // the claimed path (exact)
  const char* relativePath;  // the same below the output base
  bool sizeKnown;            // whether `size` was known before converting
  uint64_t size;             // the data's size before converting
  uint64_t bytes;            // the bytes of the output (in a listing: that it would have)
  const uint8_t* contents;   // in a listing that keeps them: those bytes; else none
  bool alreadyThere;         // found with these bytes under its name: not written, not counted
  uint32_t memberIndex;      // the member's index in its archive (with `member` only)
};
using ShowOutputFunction = void (*)(void* userData, const OutputReport* report);

struct EntryFilter;

// How PGA images are unscrambled in this job. By default the format's
// built-in key is used, and a key recovered from the image's own bytes when
// that fails; a front end may instead fix one key for the job.
struct PgaKeySetting {
  bool hasOverride;  // true: use `key` only, no built-in key and no recovery
  uint8_t key[8];
};

template <class Function>
struct JobSlot {
  Function function;
  void* userData;
};

struct JobContext {
  uint32_t fileTotal;    // input files of the job
  uint32_t filesDone;    // input files finished
  uint32_t itemTotal;    // entries announced by extractors, over the whole job
  uint32_t itemsDone;    // entries finished, over the whole job
  uint32_t outputCount;  // output files written
  uint32_t filesSkipped; // input files that no format took or that failed as a whole
  uint32_t itemsStopped; // of itemsDone: entries counted done only because a stop ended the walk
  // Settings of the job, filled by the front end.
  PgaKeySetting pgaKey;
  bool listOnly;         // name and report every output, write nothing
  bool listNamesOnly;    // in a listing only the names count: images are never converted
  bool rawEntries;       // archive entries written as stored, nothing converted
  bool keepListedBytes;  // in a listing, every output's bytes travel with its report
  bool skipIdentical;    // an output whose first-choice name already holds its exact
                         // bytes is counted as already there and not written again
  EntryFilter* entryFilter;  // borrowed; which entries are taken (none: all); notes its hits
  JobSlot<QueryFunction> stopQuery;
  JobSlot<QueryFunction> imageFormatQuery;
  JobSlot<QueryFunction> compressionLevelQuery;
  JobSlot<ShowTextFunction> showSource;
  JobSlot<ShowTextFunction> showDestination;
  JobSlot<ShowFileProgressFunction> showFileProgress;
  JobSlot<ShowItemProgressFunction> showItemProgress;
  JobSlot<LogMessageFunction> logMessage;
  JobSlot<NotifyFunction> waitWhilePaused;
  JobSlot<NotifyFunction> jobFinished;
  JobSlot<ShowOutputFunction> showOutput;  // beyond the ten: empty in the dialogs
};

// A new zeroed record (all counters 0, all slots empty), or none.
JobContext* CreateJobContext();
// Zero-fills and frees the record; calls no slot.
void DestroyJobContext(JobContext* context);

// Setters: store the function and its user data; a none function empties
// the slot.
void SetStopQuery(JobContext* context, QueryFunction function, void* userData);
void SetImageFormatQuery(JobContext* context, QueryFunction function, void* userData);
void SetCompressionLevelQuery(JobContext* context, QueryFunction function, void* userData);
void SetShowSource(JobContext* context, ShowTextFunction function, void* userData);
void SetShowDestination(JobContext* context, ShowTextFunction function, void* userData);
void SetShowFileProgress(JobContext* context, ShowFileProgressFunction function, void* userData);
void SetShowItemProgress(JobContext* context, ShowItemProgressFunction function, void* userData);
void SetLogMessage(JobContext* context, LogMessageFunction function, void* userData);
void SetWaitWhilePaused(JobContext* context, NotifyFunction function, void* userData);
void SetJobFinished(JobContext* context, NotifyFunction function, void* userData);
void SetShowOutput(JobContext* context, ShowOutputFunction function, void* userData);
// Fixes the one PGA key of the job (none goes back to the default).
void SetPgaKeyOverride(JobContext* context, const uint8_t key[8]);

// Operations used by the conversion code. Counters change whether or not a
// display slot is set (additions wrap modulo 2^32); the display slots get the
// values after the change.
int IsStopRequested(JobContext* context);        // empty: 0
int QueryImageFormat(JobContext* context);       // empty: IMAGE_FORMAT_BMP
int QueryCompressionLevel(JobContext* context);  // empty: DEFAULT_COMPRESSION_LEVEL
// The job's PGA key setting; without a record, the default.
PgaKeySetting JobPgaKeySetting(const JobContext* context);
// The exact path is shown by its display form (runtime/display_path.h).
void ShowSource(JobContext* context, const char* path);
void ShowDestination(JobContext* context, const char* path);
void SetFileTotal(JobContext* context, uint32_t total);
void AddFilesDone(JobContext* context, uint32_t count);
void AddItemTotal(JobContext* context, uint32_t count);
void AddItemsDone(JobContext* context, uint32_t count);
void AddOutputs(JobContext* context, uint32_t count);
// Counts an input file that was skipped; shown by nothing, read at the end.
void AddFilesSkipped(JobContext* context, uint32_t count);
void ShowOutput(JobContext* context, const OutputReport* report);
void LogMessage(JobContext* context, const char* message, const char* name);
void WaitWhilePaused(JobContext* context);   // empty: returns at once
void NotifyJobFinished(JobContext* context);  // the last call made through the record

// The text of one log line as every front end shows and saves it: the
// message (none counts as empty), then the name in parentheses when there is
// one, with no space between them; code page 932.
std::string LogLineText(const char* message, const char* name);

}  // namespace tova
