// The spectral-library matches' significance model, fitted to the chance
// matches a results file holds: each query's library matches below rank 1
// whose peptide is not its rank 1's.
#include <cstdlib>
#include <string>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"

namespace tessolin {
namespace {

constexpr std::size_t kPeptideField = 4;
constexpr std::size_t kScoreField = 7;

// The query and rank of a match line's key ("q12_p3"); false for any other
// key ("q12_p3_db", "q12_p3_terms").
bool matchKey(const std::string& name, long& query, long& rank) {
  if (name.size() < 4 || (name[0] != 'q' && name[0] != 'Q')) return false;
  char* end = nullptr;
  query = std::strtol(name.c_str() + 1, &end, 10);
  if (end == name.c_str() + 1 || end[0] != '_' || (end[1] != 'p' && end[1] != 'P')) return false;
  const char* digits = end + 2;
  rank = std::strtol(digits, &end, 10);
  return end != digits && *end == '\0';
}

// The comma-separated fields of a match line's value before its ";"
// (the proteins).
std::vector<std::string> matchFields(const std::string& value) {
  std::vector<std::string> fields;
  const std::string head = value.substr(0, value.find(';'));
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = head.find(',', from);
    fields.push_back(head.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return fields;
}

}  // namespace

const kx_libraryscoringmodel& kx_korvexresfile::getLibraryScoringModel() {
  if (m_libraryModel) return *m_libraryModel;
  m_libraryModel = std::make_unique<kx_libraryscoringmodel>();
  std::vector<double> chanceScores;
  long currentQuery = 0;
  std::string firstPeptide;
  int hint = 1;
  std::int64_t offset = 0;
  std::string value;
  for (int ordinal = 1;; ++ordinal) {
    const std::string name =
        getSectionKeyValue(kSecLibraryPeptides, ordinal, &hint, &offset, value);
    if (name.empty() && hint != ordinal + 1) break;
    long query = 0;
    long rank = 0;
    if (!matchKey(name, query, rank)) continue;
    const std::vector<std::string> fields = matchFields(value);
    if (fields.size() <= kScoreField) continue;  // "-1": no match
    if (rank == 1 || query != currentQuery) {
      currentQuery = query;
      firstPeptide = rank == 1 ? fields[kPeptideField] : std::string();
      if (rank == 1) continue;
    }
    // Another peptide than the query's best: a chance match.
    if (fields[kPeptideField] != firstPeptide) {
      chanceScores.push_back(std::strtod(fields[kScoreField].c_str(), nullptr));
    }
  }
  std::string reason;
  if (!m_libraryModel->fit(std::move(chanceScores), reason)) {
    addError(kMsgLibraryModelNotFitted, reason.c_str());
  }
  return *m_libraryModel;
}

}  // namespace tessolin
