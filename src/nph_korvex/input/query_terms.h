// The term table of the query line, and the source parameters of one line.
//
// A query line carries a leading mass part and terms such as FROM(512.7,2+),
// SCANS[2](1041) or IONS(101.07:35.2:1,...). Every kind of term is one or two
// rows of one process-wide table (query_terms.def): the writer takes the
// names it writes from it, the splitter identifies keywords with it, and the
// generic peak-list reader maps its KEYWORD=value lines onto it.
//
// Keywords match without regard to the case of ASCII letters and by prefix:
// the row whose keyword is a case-insensitive prefix of a text is the row of
// that text. In keyword order "(" comes before "[".
//
// Thread-safety: the table is built once on first use (a function-local
// static) and only read afterwards. A QueryParameters list belongs to one
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// Kind numbers of the terms; kLeadingPartKind marks the part before the first
// term in a line's kind list.
inline constexpr int kQueryTermKindCount = 24;
inline constexpr int kLeadingPartKind = 25;

enum QueryTermKind : int {
  kTermSeq = 0,
  kTermComp = 1,
  kTermIons = 2,
  kTermFrom = 3,
  kTermTitle = 4,
  kTermQuery = 5,
  kTermPeptol = 6,
  kTermIntensity = 7,
  kTermTag = 8,
  kTermEtag = 9,
  kTermScans = 10,
  kTermRtInSeconds = 11,
  kTermItMods = 12,
  kTermInstrument = 13,
  kTermRawScans = 14,
  kTermIndex = 15,
  kTermScansIndexed = 16,
  kTermRtInSecondsIndexed = 17,
  kTermRawScansIndexed = 18,
  kTermRawFile = 19,
  kTermLocus = 20,
  kTermMr = 21,
  kTermIonMobility = 22,
  kTermMaxPepModArrangements = 23,
};

struct QueryTermInfo {
  int kind;
  // Text that starts the term; ends in "(" or, for an indexed row, "[".
  const char* keyword;
  // Written before the value when a source parameter is written back, and
  // named in the message about a missing ")".
  const char* writeName;
  // The keyword of the same kind in a KEYWORD=value line of a spectrum block
  // of the generic peak-list format; empty when the kind has none.
  const char* fieldKeyword;
  // Key of a stored source parameter in a query section of the results file.
  const char* resultsKey;
  // The value is kept verbatim as a source parameter while a line is split.
  bool isSourceParameter;
  // An index precedes "](".
  bool isIndexed;
  // The value is percent-encoded under resultsKey.
  bool escapeInResults;
  // The value is percent-encoded on the query line.
  bool isPercentEncoded;
  // How often a source parameter may occur per line and index; the first
  // occurrence is always accepted.
  std::int32_t maxCount;
};

// All rows, in keyword order.
std::span<const QueryTermInfo> queryTermTable();

// The row whose keyword is a case-insensitive prefix of text; null for none.
const QueryTermInfo* findQueryTerm(std::string_view text);
// The row of kind (the last of the kind in keyword order, so the indexed row
// of FROM, INTENSITY and ION_MOBILITY); null for a kind outside 0..23.
const QueryTermInfo* queryTermByKind(int kind);
// The row whose non-empty fieldKeyword is a case-insensitive prefix of text;
// null for none.
const QueryTermInfo* findFieldTerm(std::string_view text);

// Compares a and b over N characters, letters mapped to upper case: N is the
// length of a when a ends in "(", "=" or "[", else the length of b. Negative,
// 0 or positive; the order of both keyword maps.
int compareQueryKeywords(std::string_view a, std::string_view b);

struct QueryParameter {
  std::int32_t kind = 0;
  std::int32_t index = -1;  // -1 for a kind that is not indexed
  std::string value;
};

// The source parameters of one query line, in the order of their terms.
class QueryParameters {
 public:
  QueryParameters();

  // Appends (kind, value, index) unless the kind's maxCount forbids another
  // entry of this kind and index: false then. A null value is stored empty.
  bool add(int kind, const char* value, int index);
  bool add(int kind, std::string_view value, int index);

  // The entries as query-line terms: writeName, for an indexed kind the
  // index and "](", the value (percent-encoded where the kind is), ") ".
  std::string toQueryText() const;

  const std::vector<QueryParameter>& entries() const { return m_entries; }
  bool empty() const { return m_entries.empty(); }
  void clear() { m_entries.clear(); }

 private:
  std::vector<QueryParameter> m_entries;
};

}  // namespace korvex
