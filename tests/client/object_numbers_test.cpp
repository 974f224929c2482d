// Object numbers in a fresh process: 1, 3, 5, ..., never reused.
#include <gtest/gtest.h>

#include <set>

#include "client/eventwin.h"
#include "client/objects.h"

namespace qn {
namespace {

int NoHandler(TObject*, _tevent_*) { return 0; }

TEST(ObjectNumbers, CountFromOneInStepsOfTwoAndAreNeverReused) {
  InitObjects(nullptr, nullptr, 0, 0);
  InitEvents(nullptr, nullptr, nullptr, nullptr);
  TObject* first = CreateObject(0, nullptr, NoHandler, nullptr, sizeof(TObject), otObj);
  TObject* second = CreateObject(0, nullptr, NoHandler, nullptr, sizeof(TObject), otObj);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->number, 1);
  EXPECT_EQ(second->number, 3);
  EXPECT_EQ(CloseObject(first), nullptr);
  // A freed object's number is not handed out again, even at the same address.
  TObject* third = CreateObject(0, nullptr, NoHandler, nullptr, sizeof(TObject), otObj);
  EXPECT_EQ(third->number, 5);
  std::set<int> numbers{1, 3, 5};
  for (int i = 0; i < 20; ++i) {
    TObject* o = CreateObject(0, nullptr, NoHandler, nullptr, sizeof(TObject), otObj);
    EXPECT_TRUE(numbers.insert(o->number).second);
    EXPECT_EQ(o->number % 2, 1);
    CloseObject(o);
  }
  CloseObject(second);
  CloseObject(third);
}

}  // namespace
}  // namespace qn
