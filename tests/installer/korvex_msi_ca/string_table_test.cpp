// The product library's string table and its message inserts.
#include "installer/korvex_msi_ca/string_table.h"

#include <gtest/gtest.h>

#include "installer/msi_support/msi_error.h"

namespace korvexca {
namespace {

TEST(StringTable, HoldsEveryTextFrom105To133AndNoOther) {
  // Both ends are included, and the neighbours 104 and 134 must throw rather than return an empty
  // text.
  for (int id = 105; id <= 133; ++id) EXPECT_FALSE(LoadResourceString(id).empty()) << id;
  EXPECT_THROW(LoadResourceString(104), msiu::MSIError);
  EXPECT_THROW(LoadResourceString(134), msiu::MSIError);
}

TEST(StringTable, InsertsFollowTheMessageFormattingRules) {
  EXPECT_EQ(FormatResourceString(111, 1, 128),
            u"The number of CPUs allocated to a node must be between 1 and 128");
  EXPECT_EQ(FormatResourceString(117, u"node7"), u"The host name \"node7\" does not appear to exist.");
  // Inserts are chosen by number, not by position, so %2 prints "b" first. %3 has no argument and
  // becomes empty instead of failing, and %% gives a single percent sign.
  EXPECT_EQ(FormatMessageText(u"%2 then %1, 100%% and %3", {msiu::ToFormatArgument(u"a"),
                                                            msiu::ToFormatArgument(u"b")}),
            u"b then a, 100% and ");
}

}  // namespace
}  // namespace korvexca
