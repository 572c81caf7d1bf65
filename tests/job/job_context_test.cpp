/*
 * Exercises the record through which a job counts its progress and calls its displays, queries and
 * notices. Each slot holds a function together with its user data, and the recording functions
 * here turn calls into text or counts that can be compared. The tests go from empty slots and a
 * null record, through the counters and the calls they cause, to a record with its slots filled.
 */
#include "job/job_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tova {
namespace {

// Both progress functions write into one list, so the test sees the order of calls across the two
// displays as well as their values.
struct Calls {
  std::vector<std::string> seen;
};

void RecordItems(void* userData, uint32_t outputs, uint32_t done, uint32_t total) {
  static_cast<Calls*>(userData)->seen.push_back("items " + std::to_string(outputs) + " " +
                                                std::to_string(done) + " " +
                                                std::to_string(total));
}

void RecordFiles(void* userData, uint32_t done, uint32_t total) {
  static_cast<Calls*>(userData)->seen.push_back("files " + std::to_string(done) + " " +
                                                std::to_string(total));
}

TEST(JobContext, EmptyAndNoneRecordsGiveTheDefaults) {
  JobContext* empty = CreateJobContext();
  ASSERT_NE(empty, nullptr);
  // A null record must act like one with empty slots: no stop, BMP, level 9, and calls that do
  // nothing. The null pass has nowhere to count, so the totals checked below come from a single
  // pass.
  for (JobContext* context : {empty, static_cast<JobContext*>(nullptr)}) {
    EXPECT_EQ(IsStopRequested(context), 0);
    EXPECT_EQ(QueryImageFormat(context), IMAGE_FORMAT_BMP);
    EXPECT_EQ(QueryCompressionLevel(context), 9);
    WaitWhilePaused(context);  // returns at once
    ShowSource(context, "x");
    LogMessage(context, "m", nullptr);
    NotifyJobFinished(context);
    SetFileTotal(context, 4);
    AddFilesDone(context, 1);
    AddItemTotal(context, 7);
    AddItemsDone(context, 2);
    AddOutputs(context, 3);
  }
  // The empty record still counts.
  EXPECT_EQ(empty->fileTotal, 4u);
  EXPECT_EQ(empty->filesDone, 1u);
  EXPECT_EQ(empty->itemTotal, 7u);
  EXPECT_EQ(empty->itemsDone, 2u);
  EXPECT_EQ(empty->outputCount, 3u);
  DestroyJobContext(empty);
  DestroyJobContext(nullptr);
}

TEST(JobContext, DisplaysGetTheCountersAfterTheChange) {
  JobContext* context = CreateJobContext();
  Calls calls;
  SetShowItemProgress(context, RecordItems, &calls);
  SetShowFileProgress(context, RecordFiles, &calls);
  AddItemTotal(context, 0);  // draws the initial display
  SetFileTotal(context, 3);
  AddFilesDone(context, 1);
  SetFileTotal(context, 5);  // replaces the total
  AddItemTotal(context, 10);
  AddItemsDone(context, 4);
  AddOutputs(context, 2);
  // The count goes from 4 to 3, so a huge unsigned argument works as taking one item back.
  AddItemsDone(context, 0xFFFFFFFFu);  // wraps modulo 2^32
  // An items line reads outputs, done, total, which is why AddOutputs also causes one. Changes to
  // the file counters call only the file display, and the other way round.
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"items 0 0 0", "files 0 3", "files 1 3",
                                                  "files 1 5", "items 0 0 10", "items 0 4 10",
                                                  "items 2 4 10", "items 2 3 10"}));
  // A none function empties the slot again.
  SetShowItemProgress(context, nullptr, &calls);
  // The output count still rises from 2 to 3, but the list stays at eight calls.
  AddOutputs(context, 1);
  EXPECT_EQ(calls.seen.size(), 8u);
  EXPECT_EQ(context->outputCount, 3u);
  DestroyJobContext(context);
}

int g_words[3];

// The answer is the index of the word that userData points to, so &g_words[2] answers 2. A slot
// that was given another slot's user data would answer with the wrong number; the words themselves
// are never read.
int AnswerWord(void* userData) { return static_cast<int>(static_cast<int*>(userData) - g_words); }

TEST(JobContext, EverySlotGetsItsOwnUserData) {
  JobContext* context = CreateJobContext();
  SetStopQuery(context, AnswerWord, &g_words[1]);
  SetImageFormatQuery(context, AnswerWord, &g_words[2]);
  SetCompressionLevelQuery(context, AnswerWord, &g_words[0]);
  EXPECT_EQ(IsStopRequested(context), 1);
  EXPECT_EQ(QueryImageFormat(context), 2);
  EXPECT_EQ(QueryCompressionLevel(context), 0);  // answers are passed on unchecked

  // Lambdas without captures convert to plain function pointers, so what they record into has to
  // arrive as user data. Three separate records show that no text ends up in another slot.
  struct Texts {
    std::vector<std::string> seen;
  } source, destination, log;
  SetShowSource(
      context, [](void* u, const char* t) { static_cast<Texts*>(u)->seen.push_back(t); },
      &source);
  SetShowDestination(
      context, [](void* u, const char* t) { static_cast<Texts*>(u)->seen.push_back(t); },
      &destination);
  SetLogMessage(
      context,
      [](void* u, const char* m, const char* n) {
        static_cast<Texts*>(u)->seen.push_back(std::string(m) + "|" + (n ? n : "(none)"));
      },
      &log);
  int waits = 0;
  int finished = 0;
  SetWaitWhilePaused(context, [](void* u) { ++*static_cast<int*>(u); }, &waits);
  SetJobFinished(context, [](void* u) { ++*static_cast<int*>(u); }, &finished);

  ShowSource(context, "in");
  // The one character U+00E9, two bytes in UTF-8, reaches the slot as the six characters %u00E9.
  ShowDestination(context, reinterpret_cast<const char*>(u8"out/caf\u00e9"));  // shown by its display form
  // The missing name is passed on as null, so a log function has to check for it before using it.
  LogMessage(context, "msg", nullptr);
  LogMessage(context, "msg", "name");
  WaitWhilePaused(context);
  NotifyJobFinished(context);
  EXPECT_EQ(source.seen, std::vector<std::string>{"in"});
  EXPECT_EQ(destination.seen, std::vector<std::string>{"out/caf%u00E9"});
  EXPECT_EQ(log.seen, (std::vector<std::string>{"msg|(none)", "msg|name"}));
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(finished, 1);
  DestroyJobContext(context);  // calls no slot
  // The count is still the 1 from NotifyJobFinished: destroying the record does not report the end
  // a second time.
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace tova
