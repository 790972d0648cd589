/*
 * Checks the text form in which FDR records and lists of them travel between a node and the
 * master. A record is written as query, decoy flag, expectation and entry/database pairs, then
 * read back with fromText(); a list joins its slots with $ and writes ? for an empty one. The
 * master reads each list at a slot offset, and a list that fails to read leaves it unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "nph_korvex/results/fdr_threshold.h"

namespace korvex {
namespace {

std::unique_ptr<FdrEntry> entry(int query, bool decoy, double expectation,
                                std::vector<FdrProtein> proteins = {}) {
  auto e = std::make_unique<FdrEntry>();
  e->queryNumber = query;
  e->decoy = decoy;
  e->expectation = expectation;
  e->proteins = std::move(proteins);
  return e;
}

std::string textOf(const FdrEntry& e) {
  std::string text;
  e.toText(text);
  return text;
}

TEST(FdrRecordText, RecordsAreWrittenAsTheirFourFields) {
  const struct {
    std::unique_ptr<FdrEntry> record;
    const char* text;
  } kCases[] = {
      {entry(7, false, 0.0123, {{15, 0}, {902, 0}}), "7,0,0.0123,15/0;902/0"},
      {entry(3, true, 1.23456789e-05, {{4, 2}}), "3,1,1.2345679e-05,4/2"},
      {entry(9, false, 0.5), "9,0,0.5,"},
  };
  // Text is compared with text because the second case is rounded: 1.23456789e-05 is written with
  // eight significant digits as 1.2345679e-05, so the number read back is not the one that went
  // in.
  for (const auto& c : kCases) {
    EXPECT_EQ(textOf(*c.record), c.text);
    const auto back = FdrEntry::fromText(c.text);
    ASSERT_NE(back, nullptr) << c.text;
    EXPECT_EQ(textOf(*back), c.text);
  }
}

TEST(FdrRecordText, APairWithoutDatabaseIsOfDatabaseZero) {
  const auto record = FdrEntry::fromText(" 7 , 1 , 2.5 , 12 ; 30/4 ");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->queryNumber, 7);
  EXPECT_TRUE(record->decoy);
  ASSERT_EQ(record->proteins.size(), 2u);
  EXPECT_EQ(record->proteins[0].entry, 12);
  EXPECT_EQ(record->proteins[0].database, 0);
  EXPECT_EQ(record->proteins[1].database, 4);
}

TEST(FdrRecordText, TextsThatAreNotRecordsAreRefused) {
  for (const char* text : {"7,0,0.5", "7,0,0.5,1/0,8", "x,0,0.5,", "7,0,fast,", "7,0,0.5,a/0",
                           "99999999999,0,0.5,", "7,0,0.5,1/0;;2/0", ""}) {
    EXPECT_EQ(FdrEntry::fromText(text), nullptr) << text;
  }
}

TEST(FdrRecordText, ListsTravelSlotBySlot) {
  FdrQueryData node;
  node.grow(3);
  node.store(entry(1, false, 0.01, {{5, 0}}));
  node.store(entry(3, false, 0.02));
  std::string text;
  node.toText(text);
  EXPECT_EQ(text, "1,0,0.01,5/0$?$3,0,0.02,");

  FdrQueryData empty;
  empty.toText(text);
  EXPECT_EQ(text, "");
}

// The master reads each node's list behind the slots of the nodes before.
TEST(FdrRecordText, TheMasterPutsEachNodesListBehindTheOnesBefore) {
  FdrQueryData master;
  master.grow(8);
  ASSERT_TRUE(master.fromText("1,0,0.1,$?$?$?$2,0,0.2,", 0));
  // Three slots from 5 end exactly at the last of the eight. The record lands in slot 5 but keeps
  // the query number 1 it had on its node.
  ASSERT_TRUE(master.fromText("1,0,0.3,1/0$?$?", 5));
  EXPECT_EQ(master.count, 3);
  ASSERT_NE(master.entries[5], nullptr);
  EXPECT_EQ(master.entries[5]->queryNumber, 1);
  EXPECT_DOUBLE_EQ(master.entries[5]->expectation, 0.3);
  EXPECT_NE(master.entries[4], nullptr);
}

TEST(FdrRecordText, EmptySlotsChangeNothing) {
  FdrQueryData master;
  master.grow(13);
  master.store(entry(12, false, 0.4));
  // The list covers slots 10 to 12, and query 12 sits in slot 11: a ? there does not clear it.
  ASSERT_TRUE(master.fromText("?$?$?", 10));
  EXPECT_EQ(master.count, 1);
  EXPECT_NE(master.entries[11], nullptr);
}

TEST(FdrRecordText, AListThatDoesNotFitOrDoesNotReadChangesNothing) {
  FdrQueryData master;
  master.grow(3);
  // Four slots do not fit in three; next, two slots from 2 run past the end although the second is
  // empty; then the second record is cut short, which keeps the good first one out as well.
  EXPECT_FALSE(master.fromText("1,0,0.1,$?$?$1,0,0.1,", 0));
  EXPECT_FALSE(master.fromText("1,0,0.1,$?", 2));
  EXPECT_FALSE(master.fromText("1,0,0.1,$1,0", 0));
  EXPECT_FALSE(master.fromText("?", -1));
  EXPECT_EQ(master.count, 0);
  for (const auto& slot : master.entries) EXPECT_EQ(slot, nullptr);
}

}  // namespace
}  // namespace korvex
