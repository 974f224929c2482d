// The replaceable service tables: a replacement is seen by the next read, the
// replaced table stays readable for calls still using it, and reads on other
// threads during replacements always see one whole table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dbclient/qnz3950/service_table.h"

namespace qn {
namespace {

struct Pair {
  int first;
  int second;  // always -first: a torn read would show
};

TEST(ServiceTable, ReplacementsAreSeenWholeAndReplacedTablesStayReadable) {
  ServiceTable<Pair> table(Pair{1, -1});
  const Pair& before = table.Get();
  const Pair previous = table.Replace(Pair{2, -2});
  EXPECT_EQ(previous.first, 1);
  EXPECT_EQ(table.Get().first, 2);
  EXPECT_EQ(before.first, 1);  // a caller still reading the old table
  EXPECT_EQ(table.Replace(previous).first, 2);
  EXPECT_EQ(table.Get().first, 1);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const Pair& p = table.Get();
        if (p.first + p.second != 0) ++torn;
      }
    });
  }
  for (int i = 3; i < 3000; ++i) table.Replace(Pair{i, -i});
  stop.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(table.Get().first, 2999);
}

TEST(ServiceTable, EachKindOfServicesHasOneTable) {
  struct Kind {
    int value;
  };
  ServiceTable<Kind>& table = ServiceTableOf(Kind{7});
  EXPECT_EQ(&ServiceTableOf(Kind{8}), &table);  // made once: later defaults are not used
  EXPECT_EQ(table.Get().value, 7);
}

}  // namespace
}  // namespace qn
