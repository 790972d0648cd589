/*
 * Checks shared ownership by watching a counter that Tracked raises on construction and lowers on
 * destruction. The tests copy, assign and reset owners, then compare the use count with the number
 * of live objects.
 */
#include "pal/pal_ref_counter.h"

#include <gtest/gtest.h>

namespace KORVEX_PAL_NAMESPACE {
namespace {

// Counts live instances so that the tests see when the owner deletes one.
struct Tracked {
  explicit Tracked(int& live) : live(live) { ++live; }
  ~Tracked() { --live; }
  int& live;
};

TEST(RefCounterBaseImpl, LastCopyDeletesTheObject) {
  int live = 0;
  {
    RefCounterBaseImpl<Tracked> first(new Tracked(live));
    EXPECT_EQ(first.useCount(), 1);
    {
      RefCounterBaseImpl<Tracked> second = first;
      EXPECT_EQ(first.useCount(), 2);
      EXPECT_EQ(second.get(), first.get());
    }
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

TEST(RefCounterBaseImpl, ResetReplacesAndAssignmentShares) {
  int live = 0;
  RefCounterBaseImpl<Tracked> owner(new Tracked(live));
  // The new object exists before reset runs, so the counter briefly reaches 2 and returns to 1
  // when the old object is deleted.
  owner.reset(new Tracked(live));
  EXPECT_EQ(live, 1);
  RefCounterBaseImpl<Tracked> other;
  EXPECT_FALSE(other);
  other = owner;
  EXPECT_EQ(owner.useCount(), 2);
  owner.reset();
  EXPECT_FALSE(owner);
  EXPECT_EQ(live, 1);
  other.reset();
  EXPECT_EQ(live, 0);
}

TEST(RefCounterBaseImpl, ResetToItsOwnPointerIsAnAssertFailure) {
  int live = 0;
  RefCounterBaseImpl<Tracked> owner(new Tracked(live));
  try {
    owner.reset(owner.get());
    FAIL() << "no exception";
  } catch (const AssertFailure& failure) {
    EXPECT_EQ(failure.getText(), asciiText("Assert Failure: ptr == m_ptr"));
  }
  // The check must come before anything is released, so the object is still alive and still has
  // one owner.
  EXPECT_EQ(live, 1);
  EXPECT_EQ(owner.useCount(), 1);
}

}  // namespace
}  // namespace KORVEX_PAL_NAMESPACE
