/*
 * Exercises an error record that has two independent parts: one message, and a stack of names
 * telling where the error arose. The first message set stays until it is cleared, while names are
 * pushed and popped, a child being joined to the name on top. Each test gets its own record from
 * the fixture. Several tests forbid allocations within a scope, then check after it that the
 * record is still consistent and usable.
 */
#include "job/error_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/job/failing_heap.h"
#include "tests/support/temp_dir.h"

namespace tova {
namespace {

using test::Sjis;

class ErrorTextTest : public ::testing::Test {
 protected:
  // The record is made by the member initialiser below, before SetUp runs. A fatal failure here
  // makes the framework skip the test body, so the tests can dereference text_ without a check.
  void SetUp() override { ASSERT_NE(text_, nullptr); }
  void TearDown() override { DestroyErrorText(text_); }
  ErrorText* text_ = CreateErrorText(0);
};

TEST_F(ErrorTextTest, NewRecordIsClearWithDefaultRoom) {
  EXPECT_EQ(text_->capacity, DEFAULT_MESSAGE_CAPACITY);
  EXPECT_EQ(text_->slotCount, NAME_SLOT_STEP);
  EXPECT_EQ(HasError(text_), 0);
  EXPECT_STREQ(ErrorMessage(text_), "");
  EXPECT_EQ(TopErrorName(text_), nullptr);
  // Popping an empty stack reports 0 and must leave top at 0; an unsigned count taken below that
  // would wrap round.
  EXPECT_EQ(PopErrorName(text_), 0);
  EXPECT_EQ(text_->top, 0u);
}

TEST_F(ErrorTextTest, FirstMessageWinsUntilCleared) {
  SetError(text_, "inner");
  SetError(text_, "outer");
  SetErrorPair(text_, "a", "b");
  SetMemoryError(text_, nullptr, 1);
  EXPECT_EQ(HasError(text_), 1);
  EXPECT_STREQ(ErrorMessage(text_), "inner");
  ClearError(text_);
  EXPECT_EQ(HasError(text_), 0);
  EXPECT_STREQ(ErrorMessage(text_), "");
  SetError(text_, "next");
  EXPECT_STREQ(ErrorMessage(text_), "next");
}

TEST_F(ErrorTextTest, PairTreatsNoneAsEmptyAndBothNoneAsNothing) {
  // Neither call may raise the flag, or the pair set next would lose to it as a later message.
  SetErrorPair(text_, nullptr, nullptr);
  SetError(text_, nullptr);
  EXPECT_EQ(HasError(text_), 0);
  SetErrorPair(text_, nullptr, "second");
  EXPECT_STREQ(ErrorMessage(text_), "second");
  ClearError(text_);
  SetErrorPair(text_, "first/", "path");
  EXPECT_STREQ(ErrorMessage(text_), "first/path");
}

TEST_F(ErrorTextTest, MemoryErrorNamesUseAndSize) {
  SetMemoryError(text_, nullptr, 12);
  // With no use given, the message puts its own wording for a data area in that place.
  EXPECT_EQ(ErrorMessage(text_),
            Sjis(u8"メモリの確保に失敗(用途: データ用領域, size:12[Byte])"));
  ClearError(text_);
  SetMemoryError(text_, "x", 4294967295u);  // unsigned, all ten digits
  EXPECT_EQ(ErrorMessage(text_), Sjis(u8"メモリの確保に失敗(用途: x, size:4294967295[Byte])"));
}

TEST_F(ErrorTextTest, LongTextGrowsTheBufferWithRoomToSpare) {
  const std::string long_text(5000, 'e');
  SetError(text_, long_text.c_str());
  // 6025 is the 5000 characters, their terminator and 1024 bytes to spare. The 6000 characters set
  // further down need 6001 bytes, so they fit without another growth.
  EXPECT_EQ(text_->capacity, 6025u);
  EXPECT_EQ(ErrorMessage(text_), long_text);
  // A message that fits reuses the buffer.
  ClearError(text_);
  SetError(text_, std::string(6000, 'f').c_str());
  EXPECT_EQ(text_->capacity, 6025u);
}

TEST_F(ErrorTextTest, FormattedPairIsCutAtTheFormatterLimit) {
  const std::string first(700, 'a');
  const std::string second(700, 'b');
  SetErrorPair(text_, first.c_str(), second.c_str());
  // Of the 1400 characters 1023 remain: all 700 of the first text and 323 of the second. A single
  // text through SetError has no such limit, as the 5000 characters above show.
  EXPECT_EQ(ErrorMessage(text_), (first + second).substr(0, 1023));
}

TEST_F(ErrorTextTest, FailedGrowthKeepsTheFlagAndAConsistentBuffer) {
  {
    // No allocation succeeds until this object leaves its scope, so the buffer cannot grow for the
    // long text.
    test::AllocationFailure failure(0);
    SetError(text_, std::string(5000, 'e').c_str());
  }
  // The error is still reported although its text was lost; callers that test the flag must not
  // take a failed allocation for success.
  EXPECT_EQ(HasError(text_), 1);
  EXPECT_STREQ(ErrorMessage(text_), "");
  EXPECT_EQ(text_->capacity, DEFAULT_MESSAGE_CAPACITY);
  // The first message won even without room: later ones change nothing.
  SetError(text_, "later");
  EXPECT_STREQ(ErrorMessage(text_), "");
  ClearError(text_);
  const std::string fits(1000, 'g');
  SetError(text_, fits.c_str());
  EXPECT_EQ(ErrorMessage(text_), fits);
}

TEST_F(ErrorTextTest, ChildNamesJoinWithASlashAndPopBack) {
  ASSERT_EQ(PushErrorName(text_, "/in/sys.pak"), 1);
  ASSERT_EQ(PushChildErrorName(text_, "bg/title.pga"), 1);
  EXPECT_STREQ(TopErrorName(text_), "/in/sys.pak/bg/title.pga");
  ASSERT_EQ(PushChildErrorName(text_, "a.png"), 1);
  EXPECT_STREQ(TopErrorName(text_), "/in/sys.pak/bg/title.pga/a.png");
  // A child push stores the whole joined path as a new entry and leaves its parent alone, so two
  // pops bring back the first name.
  EXPECT_EQ(PopErrorName(text_), 1);
  EXPECT_EQ(PopErrorName(text_), 1);
  EXPECT_STREQ(TopErrorName(text_), "/in/sys.pak");
  EXPECT_EQ(PushChildErrorName(text_, nullptr), 0);
  EXPECT_EQ(PushErrorName(text_, nullptr), 0);
  EXPECT_EQ(text_->top, 1u);
  // On an empty stack the joined name begins with the slash.
  ClearErrorNames(text_);
  ASSERT_EQ(PushChildErrorName(text_, "e"), 1);
  EXPECT_STREQ(TopErrorName(text_), "/e");
}

// The stack holds display forms: exact paths go in, code page 932 comes out,
// and a parent's display form is not made again when a child joins it.
TEST_F(ErrorTextTest, NamesAreKeptAsTheirDisplayForms) {
  ASSERT_EQ(PushErrorName(text_, reinterpret_cast<const char*>(u8"/andr\u00e9/\u301c.pak")), 1);
  // é has no character in code page 932 and is written as the escape %u00E9, while U+301C has one,
  // the bytes 81 60.
  EXPECT_STREQ(TopErrorName(text_), "/andr%u00E9/\x81\x60.pak");
  ASSERT_EQ(PushChildErrorName(text_, reinterpret_cast<const char*>(u8"ソ/表.pga")), 1);
  EXPECT_STREQ(TopErrorName(text_), "/andr%u00E9/\x81\x60.pak/\x83\x5C/\x95\x5C.pga");
  // ﾃｱ is C3 B1 in code page 932, which read as UTF-8 would be ñ.
  ASSERT_EQ(PushErrorName(text_, reinterpret_cast<const char*>(u8"\uff83\uff71")), 1);
  EXPECT_STREQ(TopErrorName(text_), "\xC3\xB1");
  ASSERT_EQ(PushChildErrorName(text_, "x"), 1);
  EXPECT_STREQ(TopErrorName(text_), "\xC3\xB1/x");
}

TEST_F(ErrorTextTest, NameStackGrowsAtTheSlotStepAndKeepsNames) {
  // Names start at slot 1, so 255 of them already fill the 256 slots. The next one makes the table
  // grow by a further 256.
  for (int i = 1; i <= 255; ++i) ASSERT_EQ(PushErrorName(text_, std::to_string(i).c_str()), 1);
  EXPECT_EQ(text_->slotCount, 256u);
  ASSERT_EQ(PushErrorName(text_, "256"), 1);  // the first to need slot 256
  EXPECT_EQ(text_->slotCount, 512u);
  EXPECT_EQ(text_->top, 256u);
  for (int i = 256; i >= 1; --i) {
    ASSERT_STREQ(TopErrorName(text_), std::to_string(i).c_str());
    ASSERT_EQ(PopErrorName(text_), 1);
  }
  EXPECT_EQ(TopErrorName(text_), nullptr);
}

TEST_F(ErrorTextTest, ClearingNamesAndMessageAreIndependent) {
  SetError(text_, "message");
  PushErrorName(text_, "a");
  PushErrorName(text_, "b");
  ClearErrorNames(text_);
  EXPECT_EQ(text_->top, 0u);
  EXPECT_EQ(TopErrorName(text_), nullptr);
  EXPECT_STREQ(ErrorMessage(text_), "message");
  ASSERT_EQ(PushErrorName(text_, "c"), 1);
  EXPECT_EQ(text_->top, 1u);
  // Clearing the message must leave the names too, the other direction of the independence checked
  // above.
  ClearError(text_);
  EXPECT_STREQ(TopErrorName(text_), "c");
}

TEST_F(ErrorTextTest, FailedPushLeavesTheStackAsItWas) {
  PushErrorName(text_, "kept");
  {
    test::AllocationFailure failure(0);
    EXPECT_EQ(PushErrorName(text_, "lost"), 0);
    EXPECT_EQ(PushChildErrorName(text_, "lost"), 0);
  }
  EXPECT_EQ(text_->top, 1u);
  EXPECT_STREQ(TopErrorName(text_), "kept");
  // Slot 2 is the one the failed pushes would have filled; it must hold no leftover pointer, and
  // top still marks slot 1.
  EXPECT_EQ(text_->names[2], nullptr);
}

TEST(ErrorTextCreation, NoMemoryGivesNone) {
  // Allowing 0, 1 or 2 allocations makes the first, second or third one fail, and creation must
  // return null whichever it is.
  for (int allowed : {0, 1, 2}) {
    test::AllocationFailure failure(allowed);
    EXPECT_EQ(CreateErrorText(0), nullptr) << allowed;
  }
  // A capacity other than 0 is taken as given, where 0 asks for the default. The last failure
  // object is gone by now, so memory is available again.
  ErrorText* small = CreateErrorText(16);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->capacity, 16u);
  DestroyErrorText(small);
}

}  // namespace
}  // namespace tova
