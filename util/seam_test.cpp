/*
 * Checks at compile time that kListsEverySeamEntry holds only when the listed members name every
 * function-pointer field of the struct exactly once, in any order, and never for a struct with a
 * field that is not a call. Then checks at run time that SeamTable begins with the struct's
 * default pointers, that Install returns the table it replaced, and that a null entry maps back to
 * the default.
 */
#include "util/seam.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

int PlatformOpen() { return 1; }
int PlatformClose() { return 2; }
int StandInOpen() { return 10; }
int StandInClose() { return 20; }

// Its default pointers are what current() reports before any Install and what a null entry
// becomes.
struct FakeApi {
  int (*open)() = &PlatformOpen;
  int (*close)() = &PlatformClose;
};

// What keeps SeamTable<FakeApi, ...> from compiling with anything but the
// whole list.
static_assert(kListsEverySeamEntry<FakeApi, &FakeApi::open, &FakeApi::close>);
static_assert(kListsEverySeamEntry<FakeApi, &FakeApi::close, &FakeApi::open>);
static_assert(!kListsEverySeamEntry<FakeApi, &FakeApi::open>, "an entry left off");
static_assert(!kListsEverySeamEntry<FakeApi>, "no entry at all");
// As many entries as fields, yet one repeats, so a count alone would not catch it.
static_assert(!kListsEverySeamEntry<FakeApi, &FakeApi::open, &FakeApi::open>,
              "one entry twice, another left off");

struct ApiWithAValue {
  int (*open)() = &PlatformOpen;
  int (*close)() = &PlatformClose;
  void* context = nullptr;
};
static_assert(!kListsEverySeamEntry<ApiWithAValue, &ApiWithAValue::open, &ApiWithAValue::close>,
              "a field that is no call, left off");
static_assert(!kListsEverySeamEntry<ApiWithAValue, &ApiWithAValue::open, &ApiWithAValue::close,
                                    &ApiWithAValue::context>,
              "a field that is no call, listed");

TEST(SeamTableTest, NullEntriesStandForThePlatformAndInstallReturnsWhatItReplaced) {
  SeamTable<FakeApi, &FakeApi::open, &FakeApi::close> seam;
  EXPECT_EQ(seam.current().open, &PlatformOpen);
  EXPECT_EQ(seam.current().close, &PlatformClose);

  const FakeApi first = seam.Install(FakeApi{&StandInOpen, nullptr});
  EXPECT_EQ(first.open, &PlatformOpen);
  EXPECT_EQ(first.close, &PlatformClose);
  EXPECT_EQ(seam.current().open, &StandInOpen);
  EXPECT_EQ(seam.current().close, &PlatformClose);  // null: the platform call

  // A null entry restores the default, not the previous pointer: open goes from StandInOpen back
  // to PlatformOpen.
  const FakeApi second = seam.Install(FakeApi{nullptr, &StandInClose});
  EXPECT_EQ(second.open, &StandInOpen);  // the table it replaced, not the new one
  EXPECT_EQ(second.close, &PlatformClose);
  EXPECT_EQ(seam.current().open, &PlatformOpen);
  EXPECT_EQ(seam.current().close, &StandInClose);

  // All-null entries bring every default back.
  seam.Install(FakeApi{nullptr, nullptr});
  EXPECT_EQ(seam.current().open, &PlatformOpen);
  EXPECT_EQ(seam.current().close, &PlatformClose);
}

}  // namespace
}  // namespace tw
