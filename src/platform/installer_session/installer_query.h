// The query language of the installer database as the actions use it: one
// table, chosen columns, equality tests and ordering.
//   SELECT [DISTINCT] * | column, ... FROM table
//     [WHERE column (= | <>) ('text' | integer | ?) | column IS [NOT] NULL [AND ...]]
//     [ORDER BY column, ...]
// Names may be quoted with back-ticks; keywords ignore case; "?" takes the
// next field of the record given when the view is executed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer_session/session_fixture.h"

namespace korvex::installer_session {

struct QueryTest {
  enum class Kind { Equal, NotEqual, IsNull, IsNotNull };
  std::u16string column;
  Kind kind = Kind::Equal;
  Cell value;                // for Equal and NotEqual without a parameter
  int parameter = 0;         // 1-based field of the execute record; 0 for none
};

struct Query {
  std::u16string table;
  std::vector<std::u16string> columns;  // empty for *
  std::vector<QueryTest> tests;
  std::vector<std::u16string> orderBy;
};

// None for text outside the language.
std::optional<Query> parseQuery(std::u16string_view text);

}  // namespace korvex::installer_session
