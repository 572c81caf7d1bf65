// The conversion job and its driver: the top of one run, converting the
// selected files one after another on the job's worker thread.
#pragma once

#include "job/error_text.h"
#include "job/file_selection.h"
#include "job/job_context.h"

namespace tova {

struct ConversionJob {
  ErrorText* errorText;    // owned; CreateErrorText(0)
  JobContext* jobContext;  // owned; its slots are filled by the front end
  FileSelection selection;
  char* outputBase;        // owned; none: output goes beside the program
  uint32_t workerCount;    // threads converting images; 0: one per processor
};

// A new job with an empty selection, an error text and an empty job context,
// or none when memory runs out.
ConversionJob* CreateConversionJob();
// Releases a job that was never handed to RunConversionJob.
void DestroyConversionJob(ConversionJob* job);
// Sets the directory below which the output tree is made (a copy is kept).
// 1/0.
int SetConversionJobOutputBase(ConversionJob* job, const char* directory);

// The worker's entry. Converts every selected file in order, reporting only
// through the job context, and consumes the job: whatever happens, its
// resources are released and NotifyJobFinished is called exactly once before
// it returns. A none job returns at once and notifies nobody. Images are
// converted on a pool of workerCount threads while the walk goes on; the
// job context is called from this thread only, and the names, bytes, log
// lines and counts are those of a single worker.
void RunConversionJob(ConversionJob* job);

}  // namespace tova
