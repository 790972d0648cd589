/*
 * Turns the rows of query_terms.def into one sorted, read-only table and answers lookups on it by
 * leading text or by kind number. The sort and the text lookups share one comparison, in which a
 * keyword ending in a delimiter acts as a prefix. QueryParameters keeps a line's terms in order,
 * uses the table to limit repeats and writes the terms back as query text.
 */
#include "nph_korvex/input/query_terms.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "tessolin/io/string_helpers.h"

namespace korvex {
namespace {

// The included rows expand into positional initialisers, so the macro's argument order must stay
// that of QueryTermInfo's members.
constexpr QueryTermInfo kRows[] = {
#define QUERY_TERM(kind, keyword, writeName, fieldKeyword, resultsKey, source, indexed, escape, \
                   encoded, maxCount)                                                           \
  {kind, keyword, writeName, fieldKeyword, resultsKey, source, indexed, escape, encoded, maxCount},
#include "nph_korvex/input/query_terms.def"
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool endsKeyword(char c) { return c == '(' || c == '=' || c == '['; }

// byKind and byField point into this object's own rows, so the rows must be sorted before the
// pointers are taken, and a copied Table would still point into the original.
struct Table {
  std::array<QueryTermInfo, std::size(kRows)> rows{};
  std::array<const QueryTermInfo*, kQueryTermKindCount> byKind{};
  std::vector<const QueryTermInfo*> byField;

  Table() {
    std::copy(std::begin(kRows), std::end(kRows), rows.begin());
    std::sort(rows.begin(), rows.end(), [](const QueryTermInfo& a, const QueryTermInfo& b) {
      return compareQueryKeywords(a.keyword, b.keyword) < 0;
    });
    for (const QueryTermInfo& row : rows) {
      // Rows come in keyword order and a later one overwrites an earlier one of the same kind, so
      // the last row wins.
      byKind[static_cast<std::size_t>(row.kind)] = &row;
      if (row.fieldKeyword[0] != '\0') byField.push_back(&row);
    }
    std::sort(byField.begin(), byField.end(), [](const QueryTermInfo* a, const QueryTermInfo* b) {
      return compareQueryKeywords(a->fieldKeyword, b->fieldKeyword) < 0;
    });
  }
};

const Table& table() {
  static const Table kTable;
  return kTable;
}

// Whether key is a case-insensitive prefix of text.
bool keyStarts(std::string_view text, std::string_view key) {
  // The key goes first because its last character decides the length compared: FROM( against
  // from(512.7,2+) compares five characters and gives 0.
  return text.size() >= key.size() && compareQueryKeywords(key, text) == 0;
}

}  // namespace

int compareQueryKeywords(std::string_view a, std::string_view b) {
  const std::size_t n = !a.empty() && endsKeyword(a.back()) ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = i < a.size() ? static_cast<unsigned char>(upper(a[i])) : 0;
    const int cb = i < b.size() ? static_cast<unsigned char>(upper(b[i])) : 0;
    if (ca != cb) return ca - cb;
  }
  return 0;
}

std::span<const QueryTermInfo> queryTermTable() { return table().rows; }

const QueryTermInfo* findQueryTerm(std::string_view text) {
  for (const QueryTermInfo& row : table().rows) {
    if (keyStarts(text, row.keyword)) return &row;
  }
  return nullptr;
}

const QueryTermInfo* queryTermByKind(int kind) {
  if (kind < 0 || kind >= kQueryTermKindCount) return nullptr;
  return table().byKind[static_cast<std::size_t>(kind)];
}

const QueryTermInfo* findFieldTerm(std::string_view text) {
  for (const QueryTermInfo* row : table().byField) {
    if (keyStarts(text, row->fieldKeyword)) return row;
  }
  return nullptr;
}

QueryParameters::QueryParameters() { (void)table(); }

bool QueryParameters::add(int kind, const char* value, int index) {
  return add(kind, value != nullptr ? std::string_view(value) : std::string_view(), index);
}

bool QueryParameters::add(int kind, std::string_view value, int index) {
  const QueryTermInfo* row = queryTermByKind(kind);
  const auto held = std::count_if(m_entries.begin(), m_entries.end(), [&](const QueryParameter& p) {
    return p.kind == kind && p.index == index;
  });
  const std::int64_t maxCount = row != nullptr ? row->maxCount : 0;
  // The count is per kind and index: with maxCount 3 a third entry passes (2 + 1 > 3 is false) and
  // a fourth is refused. A kind without a row has limit 0, so it still gets one entry, which
  // toQueryText skips.
  if (held > 0 && held + 1 > maxCount) return false;
  m_entries.push_back({kind, index, std::string(value)});
  return true;
}

std::string QueryParameters::toQueryText() const {
  std::string text;
  for (const QueryParameter& entry : m_entries) {
    const QueryTermInfo* row = queryTermByKind(entry.kind);
    if (row == nullptr) continue;
    text += row->writeName;
    if (row->isIndexed) {
      text += std::to_string(entry.index);
      text += "](";
    }
    text += row->isPercentEncoded ? tessolin::urlEncode(entry.value) : entry.value;
    text += ") ";
  }
  return text;
}

}  // namespace korvex
