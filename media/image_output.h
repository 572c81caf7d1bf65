// Image output: one bitmap found in a stream, written as BMP or PNG as the
// job context's format query says, under a free name, counted.
#pragma once

#include <cstdint>

#include "job/error_text.h"
#include "job/job_context.h"
#include "job/path_manager.h"
#include "media/bitmap_reader.h"
#include "runtime/byte_stream.h"

namespace tova {

// 1 when the file was written completely, else 0 with the message in
// errorText. `input` stands at the bitmap; `limit` is its usable length.
//
// The format query is asked once: IMAGE_FORMAT_BMP gives ".bmp",
// IMAGE_FORMAT_PNG ".png" (at the compression level queried after the file
// has been opened), IMAGE_FORMAT_PNG_IF_ALPHA ".png" for bitmaps with an
// alpha channel and ".bmp" for the others; any other value makes no file.
// The output name is `name` with that extension, claimed through the write
// path of unique_output_path.h. The intended name is shown as the
// destination while the file is written, and the claimed one when it
// differs; a whole file is counted as one output. A file that failed half-way
// (also at its flush or close) leaves nothing under any final name and is
// not counted. A bitmap that passes the bitmap test but cannot be decoded or
// encoded (run-length data that does not decode, memory exhausted) gets the
// same message, and its bytes are then copied out unchanged under `name`
// (CopyDataFile); the result is that of the copy. After success the input is
// back at the start of the bitmap.
//
// On the job's pool the image waits for its share of the run's memory budget
// (ImageConversionMemory, see job/conversion_pool.h). After a stop that the
// pool has seen nothing is written: 1, the entry is dropped as the pool's
// tasks are.
int WriteImageFile(PathManager* pathManager, const char* name, ByteStream* input,
                   uint32_t limit, JobContext* jobContext, ErrorText* errorText);

// The memory that converting the bitmap at the stream's position (within
// `limit` bytes) into `format` (IMAGE_FORMAT_BMP or IMAGE_FORMAT_PNG) may
// take at most, its `limit` bytes of input included: what the pool draws
// from the run's budget for it. The stream is put back.
uint64_t ImageConversionMemory(ByteStream* input, uint32_t limit, int format);

// Data that looks like a bitmap but is refused (ExplainBitmapStream, with the
// `refusal` and `bitCount` it gave) is copied out unchanged under `name`
// (CopyDataFile, in line), and the entry is told: once the copy is whole,
// errorText holds "ビットマップとして変換できないため、そのまま出力しました(画像出力): "
// + a short reason + ": " + the copy's path, which the caller logs like any
// failure. The result is that of the copy.
int WriteUnconvertedBitmap(PathManager* pathManager, const char* name, ByteStream* input,
                           uint32_t limit, BitmapRefusal refusal, uint32_t bitCount,
                           JobContext* jobContext, ErrorText* errorText);

}  // namespace tova
