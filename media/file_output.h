// File output: a stretch of a stream written as a new file in the output
// tree. PNG, Ogg and WAVE data get their extension; bitmaps go to image
// output; everything else is copied under its own name.
#pragma once

#include <cstdint>
#include <string>

#include "job/error_text.h"
#include "job/job_context.h"
#include "job/path_manager.h"
#include "job/unique_output_path.h"
#include "runtime/byte_stream.h"

namespace tova {

// Bytes copied per piece, through one buffer per call.
inline constexpr uint32_t FILE_COPY_PIECE = 65536;

// 1 when the output file was written completely, else 0 with the message in
// errorText. `input` stands at the data; `sizeLimit` is its length, or
// 0xFFFFFFFF for the rest of the stream. After success the input is back at
// the position where it was found.
//
// The first of IsPngStream, IsOggStream, IsWaveStream that accepts the
// stretch gives the extension ".png", ".ogg" or ".wav" in place of the
// name's own; a stretch that IsBitmapStream accepts is handed to
// WriteImageFile instead, and one that only looks like a bitmap to
// WriteUnconvertedBitmap (both image_output.h). Empty data makes an empty file. Files are written
// through unique_output_path.h: the intended name is shown as the
// destination while the data is copied, the claimed one when it differs; a
// whole file is counted as one output. A file that failed half-way (also at
// its flush or close) leaves nothing under any final name and is not counted.
int WriteDataFile(PathManager* pathManager, const char* name, ByteStream* input,
                  uint32_t sizeLimit, JobContext* jobContext, ErrorText* errorText);

// The copy of WriteDataFile: `count` bytes of the input, unchanged, under
// `name` with `extension` in place of its own (none: the name as it is),
// reported as an output of `kind`.
// 1 when the file was written completely, else 0 with the message in
// errorText. Image output uses it for a bitmap that cannot be converted, so
// that its bytes are still written out. With `writtenPath` the copy is made
// in line (never on the pool) and, once whole, its path is put there (a
// copy dropped by a stop leaves it as it was).
int CopyDataFile(PathManager* pathManager, const char* name, ByteStream* input, uint32_t count,
                 const char* extension, const char* kind, JobContext* jobContext,
                 ErrorText* errorText, std::string* writtenPath = nullptr);
// What the data written is to the job, for the report of each output
// (JobContext's ShowOutput, with the current error file name as its entry).
enum class OutputRole {
  Entry,        // an archive entry: sniffed, bitmaps converted ("png", "data", ...)
  StoredEntry,  // an archive entry as stored: sniffed for the extension only
  PgaImage,
  ChrSheet,
  ChrFrame,
  ChrList,
};

// WriteDataFile for data of the given role; WriteDataFile is its Entry form.
int WriteEntryFile(PathManager* pathManager, const char* name, OutputRole role, ByteStream* input,
                   uint32_t sizeLimit, JobContext* jobContext, ErrorText* errorText);

// Reports every output that the manager's group kept (see BeginOutputGroup),
// under its final name, and counts it: the end of a group.
void ReportGroupOutputs(PathManager* pathManager, JobContext* jobContext);

// Reports a finished output to the job context under `kind`.
void ReportOutput(JobContext* jobContext, ErrorText* errorText, const OutputFile* output,
                  const char* kind, bool sizeKnown, uint64_t size);

}  // namespace tova
