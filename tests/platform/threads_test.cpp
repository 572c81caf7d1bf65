#include <gtest/gtest.h>

#include <atomic>

#include "platform/platform.h"

namespace tova::platform {
namespace {

struct Handshake {
  Event* started;
  Event* release;
  std::atomic<int> value{0};
};

void Worker(void* argument) {
  Handshake* handshake = static_cast<Handshake*>(argument);
  handshake->value = 1;
  SetEvent(handshake->started);
  if (WaitForEvent(handshake->release, 10000)) handshake->value = 2;
  SetEvent(handshake->started);
}

TEST(Threads, WorkerAndManualResetEvents) {
  // Static and never destroyed: the detached worker may still be inside its
  // last SetEvent when this test ends.
  static Handshake handshake;
  handshake.started = CreateManualResetEvent(false);
  handshake.release = CreateManualResetEvent(false);
  ASSERT_TRUE(handshake.started && handshake.release);

  ASSERT_TRUE(StartThread(Worker, &handshake));
  ASSERT_TRUE(WaitForEvent(handshake.started, 10000));
  EXPECT_EQ(handshake.value, 1);
  ResetEvent(handshake.started);
  EXPECT_FALSE(WaitForEvent(handshake.started, 20));  // timed out: the worker is waiting

  SetEvent(handshake.release);
  ASSERT_TRUE(WaitForEvent(handshake.started, 10000));
  EXPECT_EQ(handshake.value, 2);
  // Manual reset: stays set for every later wait.
  EXPECT_TRUE(WaitForEvent(handshake.release, 0));
  EXPECT_TRUE(WaitForEvent(handshake.release, 0));
}

TEST(Threads, InitiallySetEventAndReset) {
  Event* event = CreateManualResetEvent(true);
  ASSERT_TRUE(event);
  EXPECT_TRUE(WaitForEvent(event, 0));
  ResetEvent(event);
  EXPECT_FALSE(WaitForEvent(event, 0));
  DestroyEvent(event);
}

}  // namespace
}  // namespace tova::platform
