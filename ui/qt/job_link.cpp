/*
 * Carries a job's reports to the window and the window's settings and requests back to the job.
 * RegisterJobLink puts the callbacks into the job context with one DialogJobLink as their shared
 * user data. Callbacks that touch widgets prepare their values on the calling thread, then hop
 * through OnDialogThread and wait there; the queries and the pause wait stay on the calling
 * thread. LinkJobFinished must be the last call, since it frees the link.
 */
#include "ui/qt/job_link.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QThread>

#include <utility>

#include "runtime/memory.h"
#include "ui/common/dialog_events.h"
#include "ui/common/progress_display.h"
#include "ui/qt/main_dialog.h"

namespace tova {
namespace {

DialogJobLink* AsLink(void* link) { return static_cast<DialogJobLink*>(link); }

// Runs the work on the dialog's thread and waits for it, as a sent window
// message would. On the dialog's thread itself it runs at once.
template <class Work>
void OnDialogThread(DialogJobLink* link, Work&& work) {
  MainDialog* dialog = link->dialog;
  if (!dialog) return;
  // A blocking queued call to the current thread would wait for itself forever, so the same-thread
  // case has to run directly.
  if (QThread::currentThread() == dialog->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(dialog, std::forward<Work>(work), Qt::BlockingQueuedConnection);
}

}  // namespace

int LinkStopQuery(void* userData) {
  DialogJobLink* link = AsLink(userData);
  return link ? AnswerStopQuery(link->stopEvent) : 0;
}

int LinkImageFormatQuery(void* userData) {
  DialogJobLink* link = AsLink(userData);
  // The setting is read without a hop, so a format changed during the job applies to the next
  // image that asks.
  if (!link || !link->dialog) return IMAGE_FORMAT_BMP;
  return link->dialog->imageFormat();
}

int LinkCompressionLevelQuery(void* userData) {
  DialogJobLink* link = AsLink(userData);
  if (!link || !link->dialog) return DEFAULT_COMPRESSION_LEVEL;
  return link->dialog->compressionLevel();
}

void LinkShowSource(void* userData, const char* text) {
  DialogJobLink* link = AsLink(userData);
  if (!link || !text) return;
  // The text becomes a QString before the hop. A null dialog may be captured here because
  // OnDialogThread returns before the work could use it.
  OnDialogThread(link, [dialog = link->dialog, shown = DisplayText(text)] { dialog->showSource(shown); });
}

void LinkShowDestination(void* userData, const char* text) {
  DialogJobLink* link = AsLink(userData);
  if (!link || !text) return;
  OnDialogThread(link, [dialog = link->dialog, shown = DisplayText(text)] { dialog->showDestination(shown); });
}

void LinkShowFileProgress(void* userData, uint32_t done, uint32_t total) {
  DialogJobLink* link = AsLink(userData);
  if (!link) return;
  // A count past the end is held at the total: 7 of 5 gives 5 for the bar, the label and the
  // signal alike. With a total of 0, done passes unchanged.
  if (total != 0 && done > total) done = total;
  const int position = ProgressPosition(done, total);
  const QString shown = DisplayText(FileProgressText(done, total).c_str());
  OnDialogThread(link, [dialog = link->dialog, position, shown, done, total] {
    // control() returns null once the display is gone; the cast then gives null too and the widget
    // is skipped.
    if (auto* bar = qobject_cast<QProgressBar*>(dialog->control(IDC_FILE_PROGRESS))) {
      bar->setValue(position);
    }
    if (auto* label = qobject_cast<QLabel*>(dialog->control(IDC_FILE_COUNT))) label->setText(shown);
    dialog->showJobProgress(position);
    dialog->emitFileProgressShown(done, total);
  });
}

void LinkShowItemProgress(void* userData, uint32_t outputs, uint32_t done, uint32_t total) {
  DialogJobLink* link = AsLink(userData);
  if (!link) return;
  const int position = ProgressPosition(done, total);
  const QString shown = DisplayText(OutputCountText(outputs).c_str());
  OnDialogThread(link, [dialog = link->dialog, position, shown] {
    // The bar follows done against total, while the label shows the separate count of outputs.
    if (auto* bar = qobject_cast<QProgressBar*>(dialog->control(IDC_ITEM_PROGRESS))) {
      bar->setValue(position);
    }
    if (auto* label = qobject_cast<QLabel*>(dialog->control(IDC_OUTPUT_COUNT))) label->setText(shown);
  });
}

void LinkLogMessage(void* userData, const char* message, const char* name) {
  DialogJobLink* link = AsLink(userData);
  if (!link || (!message && !name)) return;
  std::string line = LogLineText(message, name);
  // Counted on the calling thread, so a line the dialog drops still counts in the end text.
  ++link->logged;
  OnDialogThread(link, [dialog = link->dialog, line = std::move(line)]() mutable {
    dialog->addLogLine(std::move(line));
  });
}

void LinkWaitWhilePaused(void* userData) {
  DialogJobLink* link = AsLink(userData);
  // Waiting here keeps the dialog's thread free to handle the resume or stop that ends the pause.
  if (link) WaitUntilResumed(link->runEvent);
}

void LinkJobFinished(void* userData) {
  DialogJobLink* link = AsLink(userData);
  if (!link) return;
  // The button goes off before the stop event is read and reset, so a late click cannot leave a
  // stop set for the next job.
  OnDialogThread(link, [dialog = link->dialog] {
    if (QWidget* stop = dialog->control(IDC_STOP)) stop->setEnabled(false);
  });
  // A stop asked during the job, and not only the job's natural end, is
  // what the status line reports.
  const bool stopped = link->stopEvent && platform::WaitForEvent(link->stopEvent, 0);
  platform::ResetEvent(link->stopEvent);
  const JobContext* context = link->context;
  const QString ended = DisplayText(JobEndText(stopped, context ? context->outputCount : 0, link->logged,
                                               context ? context->filesSkipped : 0)
                                        .c_str());
  // This hop must come before busyEvent is reset: the dialog's destructor serves such calls only
  // while the job counts as running, then destroys the events.
  OnDialogThread(link, [dialog = link->dialog, ended] { dialog->showJobEnded(ended); });
  // From here on the dialog counts as idle and may close; the link is the
  // worker's to free.
  platform::ResetEvent(link->busyEvent);
  FreeRecord(link);
}

void RegisterJobLink(JobContext* context, DialogJobLink* link) {
  // The end text reads its counters through this pointer, so the context must live until
  // LinkJobFinished has run.
  if (link) link->context = context;
  SetStopQuery(context, LinkStopQuery, link);
  SetImageFormatQuery(context, LinkImageFormatQuery, link);
  SetCompressionLevelQuery(context, LinkCompressionLevelQuery, link);
  SetShowSource(context, LinkShowSource, link);
  SetShowDestination(context, LinkShowDestination, link);
  SetShowFileProgress(context, LinkShowFileProgress, link);
  SetShowItemProgress(context, LinkShowItemProgress, link);
  SetLogMessage(context, LinkLogMessage, link);
  SetWaitWhilePaused(context, LinkWaitWhilePaused, link);
  SetJobFinished(context, LinkJobFinished, link);
}

}  // namespace tova
