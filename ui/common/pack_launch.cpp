/*
 * Packages a repack request with everything it points to and runs it on a worker thread. The job
 * owns its strings and context; once the thread has started, RunPackThread releases them after
 * RunPackJob returns.
 */
#include "ui/common/pack_launch.h"

#include <new>

namespace tova {
namespace {

void RunPackThread(void* argument) {
  DialogPackJob* job = static_cast<DialogPackJob*>(argument);
  RunPackJob(&job->request, job->context);  // notifies the dialog last
  DestroyDialogPackJob(job);
}

}  // namespace

DialogPackJob* CreateDialogPackJob(const std::string& templatePath, const std::string& folder,
                                   const std::string& output, int imageFormat) {
  DialogPackJob* job = new (std::nothrow) DialogPackJob{};
  if (!job) return nullptr;
  job->context = CreateJobContext();
  if (!job->context) {
    delete job;
    return nullptr;
  }
  job->templatePath = templatePath;
  job->folder = folder;
  job->output = output;
  // The request borrows these pointers, so the strings must not be changed or moved while it is in
  // use.
  job->request.templatePath = job->templatePath.c_str();
  job->request.folder = job->folder.c_str();
  job->request.output = job->output.c_str();
  job->request.imageFormat = imageFormat;
  job->request.pakVersion = 1;
  return job;
}

void DestroyDialogPackJob(DialogPackJob* job) {
  if (!job) return;
  DestroyJobContext(job->context);
  delete job;
}

int StartPackWorker(DialogEvents* events, DialogPackJob* job) {
  if (!events || !events->busyEvent || !events->stopEvent || !job) return 0;
  // Set before the thread starts, leaving no moment in which a running job looks idle; a failed
  // start takes it back.
  platform::SetEvent(events->busyEvent);
  platform::ResetEvent(events->stopEvent);
  if (platform::StartThread(RunPackThread, job)) return 1;
  platform::ResetEvent(events->busyEvent);
  return 0;
}

}  // namespace tova
