// A repack started from a dialog (再梱包...): the request with its own copies
// of the chosen paths, the job context whose slots the dialog fills, and the
// worker that runs it as a conversion job runs.
#pragma once

#include <string>

#include "driver/pack_job.h"
#include "ui/common/dialog_events.h"

namespace tova {

struct DialogPackJob {
  std::string templatePath;  // exact
  std::string folder;        // exact
  std::string output;        // exact
  PackRequest request;       // points into the strings above
  JobContext* context;       // owned
};

// A repack of the template from the folder into the new file, with the
// dialog's image format as the conversion's (no raw entries, no patterns,
// the default PGA key, no added files). None when memory runs out.
DialogPackJob* CreateDialogPackJob(const std::string& templatePath, const std::string& folder,
                                   const std::string& output, int imageFormat);
// Releases a job that was never handed to StartPackWorker.
void DestroyDialogPackJob(DialogPackJob* job);

// As StartJobWorker: 1, the job is the worker's (which runs RunPackJob and
// then releases it); 0, no thread, the job is still the caller's.
int StartPackWorker(DialogEvents* events, DialogPackJob* job);

}  // namespace tova
