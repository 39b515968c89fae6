#include "core/assert.h"

#include <gtest/gtest.h>

namespace {

int evaluations = 0;

bool Counted(bool value) {
  ++evaluations;
  return value;
}

}  // namespace

#if defined(QOM_ASSERTS) && QOM_ASSERTS

TEST(AssertDeathTest, FalseConditionPrintsWhereAndAborts) {
  EXPECT_DEATH(QOM_ASSERT(Counted(false)),
               "assert_test\\.cpp:[0-9]+: assertion failed: Counted\\(false\\)");
}

TEST(AssertTest, TrueConditionIsEvaluatedOnceAndPasses) {
  evaluations = 0;
  QOM_ASSERT(Counted(true));
  EXPECT_EQ(evaluations, 1);
}

#else

TEST(AssertTest, ConditionIsNotEvaluatedOutsideTheCheckedBuild) {
  evaluations = 0;
  QOM_ASSERT(Counted(false));
  EXPECT_EQ(evaluations, 0);
}

#endif
