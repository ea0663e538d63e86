// The scan of PRODUTOS as the import sees it while another thread fills it:
// a product is answered once the scan can tell, never from half a table.

#include "exchange/product_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace quilvane::exchange {
namespace {

using namespace std::chrono_literals;

// What WithProduct answered for a code.
struct Answer {
  bool told = false;
  bool found = false;
  bool touched = false;
  std::vector<std::string> rows;
};

Answer Ask(ProductScan& scan, const std::string& code) {
  Answer a;
  a.told = scan.WithProduct(code, [&](ProductScan::Product* product) {
    if (!product) return;
    a.found = true;
    a.touched = product->touched;
    scan.ForEachRow(*product, [&](std::string_view values) { a.rows.emplace_back(values); });
  });
  return a;
}

std::future<Answer> AskAside(ProductScan& scan, const std::string& code) {
  return std::async(std::launch::async, [&scan, code] { return Ask(scan, code); });
}

// Long enough for a wrongly woken waiter to have answered.
constexpr auto kPatience = 100ms;

void AddRow(ProductScan& scan, const std::string& code, const std::string& values) {
  const ProductScan::ScannedRow row{code, values};
  scan.Add({&row, 1});
}

TEST(ProductScanTest, WithUniqueCodesAProductIsAnsweredOnceItsRowIsRead) {
  ProductScan scan;
  scan.Start(/*unique_codes=*/true);
  AddRow(scan, "A", "a1");
  const Answer a = Ask(scan, "A  ");
  EXPECT_TRUE(a.told && a.found);
  EXPECT_EQ(a.rows, std::vector<std::string>{"a1"});

  std::future<Answer> b = AskAside(scan, "B");
  std::future<Answer> absent = AskAside(scan, "Z");
  EXPECT_EQ(b.wait_for(kPatience), std::future_status::timeout);
  AddRow(scan, "B   ", "b1");  // stored with trailing blanks
  const Answer got_b = b.get();
  EXPECT_TRUE(got_b.found);
  EXPECT_EQ(got_b.rows, std::vector<std::string>{"b1"});

  // A code no row has is known absent only at the end of the table.
  EXPECT_EQ(absent.wait_for(kPatience), std::future_status::timeout);
  scan.Complete();
  const Answer got_absent = absent.get();
  EXPECT_TRUE(got_absent.told);
  EXPECT_FALSE(got_absent.found);
}

// Without a unique index a code may have rows anywhere in the table: its
// first row read must not settle it.
TEST(ProductScanTest, WithoutUniqueCodesAProductWaitsForTheWholeTable) {
  ProductScan scan;
  scan.Start(/*unique_codes=*/false);
  AddRow(scan, "A", "a1");
  std::future<Answer> a = AskAside(scan, "A");
  EXPECT_EQ(a.wait_for(kPatience), std::future_status::timeout);
  AddRow(scan, "A ", "a2");
  EXPECT_EQ(a.wait_for(kPatience), std::future_status::timeout);
  scan.Complete();
  Answer got = a.get();
  std::sort(got.rows.begin(), got.rows.end());
  EXPECT_EQ(got.rows, (std::vector<std::string>{"a1", "a2"}));
}

// A scan that fails (its attachment lost, the table past its bounds) wakes
// whoever waits, with no answer: the import then asks the server.
TEST(ProductScanTest, AFailedScanAnswersNoOne) {
  ProductScan before_start;
  std::future<bool> started =
      std::async(std::launch::async, [&] { return before_start.WaitStarted(); });
  EXPECT_EQ(started.wait_for(kPatience), std::future_status::timeout);
  before_start.Fail();
  EXPECT_FALSE(started.get());

  ProductScan scan;
  scan.Start(/*unique_codes=*/true);
  EXPECT_TRUE(scan.WaitStarted());
  AddRow(scan, "A", "a1");
  std::future<Answer> b = AskAside(scan, "B");
  EXPECT_EQ(b.wait_for(kPatience), std::future_status::timeout);
  scan.Fail();
  EXPECT_FALSE(b.get().told);
  scan.Complete();  // too late: what it holds may be half the table
  EXPECT_FALSE(Ask(scan, "Z").told);
}

// A statement sent to the server for a product the scan has not reached yet
// makes the row it will read stale all the same.
TEST(ProductScanTest, ATouchBeforeTheRowIsReadHolds) {
  ProductScan scan;
  scan.Start(/*unique_codes=*/true);
  scan.Touch("A ");
  AddRow(scan, "B", "b1");
  AddRow(scan, "A", "a1");
  scan.Touch("B");
  scan.Complete();
  scan.Touch("C");  // no row: nothing to mark, nothing kept
  EXPECT_TRUE(Ask(scan, "A").touched);
  EXPECT_TRUE(Ask(scan, "B").touched);
  EXPECT_FALSE(Ask(scan, "C").found);
}

}  // namespace
}  // namespace quilvane::exchange
