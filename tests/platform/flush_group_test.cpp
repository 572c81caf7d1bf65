// Temporaries finished as a group: each one's answer is its own, every file
// that the group answers for is whole under the name it is then given, and
// a group larger than one submission still finishes every file. The suite
// runs again with TOVACONV_FLUSH set to each method.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace tova::platform {
namespace {

using test::TempDir;

TEST(FlushGroupTest, TheMethodInUseIsTheOneAskedFor) {
  std::string asked;
  EnvironmentValue("TOVACONV_FLUSH", &asked);
  const std::string used = FlushMethodName(CurrentFlushMethod());
  const std::string fileByFile = FlushMethodName(FileByFileFlushMethod());
  if (asked == "serial" || asked == "threads") {
    EXPECT_EQ(used, asked);
    EXPECT_EQ(fileByFile, asked);
  } else {
    // syncfs (the default) where the kernel reports errors through it;
    // files one by one through the ring where the kernel lets this process
    // have one, else on threads.
    EXPECT_TRUE(fileByFile == "io_uring" || fileByFile == "threads") << fileByFile;
    if (asked == "io_uring") EXPECT_EQ(used, fileByFile);
    else EXPECT_TRUE(used == "syncfs" || used == fileByFile) << used;
  }
}

TEST(FlushGroupTest, EveryTemporaryOfALargeGroupIsWholeUnderItsName) {
  TempDir dir;
  Directory* base = OpenOutputBase(dir.native().c_str());
  ASSERT_NE(base, nullptr);
  // More than one ring submission (256), one file already finished (its
  // answer is false, the others are not touched by it), and a null entry.
  constexpr size_t kFiles = 300;
  constexpr size_t kFinishedBefore = 17;
  std::vector<TemporaryFile*> files(kFiles + 1, nullptr);
  for (size_t i = 0; i < kFiles; ++i) {
    files[i] = CreateTemporaryFile(base);
    ASSERT_NE(files[i], nullptr) << i;
    const std::string data = "file " + std::to_string(i);
    ASSERT_EQ(WriteFile(TemporaryFileHandle(files[i]), data.data(), static_cast<uint32_t>(data.size())),
              static_cast<int64_t>(data.size()));
  }
  ASSERT_TRUE(FinishTemporaryFile(files[kFinishedBefore]));
  std::unique_ptr<bool[]> results(new bool[kFiles + 1]);
  FinishTemporaryFiles(files.data(), kFiles + 1, results.get());
  for (size_t i = 0; i <= kFiles; ++i)
    EXPECT_EQ(results[i], i != kFinishedBefore && i != kFiles) << i;
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(ClaimTemporaryFile(files[i], base, name.c_str()), NameOutcome::Done) << i;
    DiscardTemporaryFile(files[i]);
  }
  ASSERT_TRUE(FlushDirectory(base));
  CloseDirectory(base);
  for (size_t i = 0; i < kFiles; ++i) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(dir.path() / ("f" + std::to_string(i)));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "file " + std::to_string(i)) << i;
  }
}

}  // namespace
}  // namespace tova::platform
