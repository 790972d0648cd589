/*
 * Reads the tab-separated feature file into a PsmTable and refuses it at the first malformed line.
 * readPsmTable drives the work: the header fixes the feature count, each later line goes through
 * readRow, and the rows are finally sorted into an order that does not depend on the file's. The
 * row helpers describe a problem without its place, and readPsmTable puts the line number in
 * front. After a failure the table may hold the rows read so far, so it is usable only when true
 * is returned.
 */
#include "percolator/psm_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "kxparser/common/kx_boundedline.h"
#include "kxparser/common/kx_parserutils.h"

namespace korvex::percolator {
namespace {

// from_chars also accepts "inf" and "nan", so the finite check is needed to keep them out of the
// features.
bool parseDouble(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end && std::isfinite(value);
}

// The columns every feature file has around its features.
constexpr std::size_t kLeadingColumns = 3;   // id, label, scannr
constexpr std::size_t kTrailingColumns = 2;  // peptide, proteins

// A peptide as the engine writes it: flanking residue, ".", residues with
// modification codes, ".", flanking residue. No number has this form, so a
// header that names one feature too many or too few shows as a peptide
// found elsewhere than the header puts it.
bool isPeptideField(const std::string& field) {
  // The minimum length keeps the two dots apart: in "1.5" the second and the second-last character
  // are the same dot, and the number would pass as a peptide.
  return field.size() >= 5 && field[1] == '.' && field[field.size() - 2] == '.';
}

bool readHeader(const std::string& line, PsmTable& table, std::string& error) {
  const std::vector<std::string> names = tessolin::kx_parserutils::splitFields(line, '\t');
  // The size is tested first, so the fixed positions below exist. Exactly five names are accepted
  // and mean a table without features.
  if (names.size() < kLeadingColumns + kTrailingColumns || names[0] != "id" ||
      names[1] != "label" || names[2] != "scannr" || names[names.size() - 2] != "peptide" ||
      names.back() != "proteins") {
    error = "line 1: the header must be id, label, scannr, the features, peptide, proteins";
    return false;
  }
  table.featureNames.assign(names.begin() + kLeadingColumns, names.end() - kTrailingColumns);
  return true;
}

// Where the line's peptide stands among its fields, or fields.size().
std::size_t peptideColumn(const std::vector<std::string>& fields) {
  for (std::size_t f = kLeadingColumns; f < fields.size(); ++f) {
    if (isPeptideField(fields[f])) return f;
  }
  return fields.size();
}

// Only the expected column decides whether a line passes; the search through the others serves the
// message. With three features the peptide belongs in column 6 counted from 0; found in column 7,
// it is reported as 4 values against 3.
bool checkColumns(const std::vector<std::string>& fields, std::size_t featureCount,
                  std::string& error) {
  const std::size_t expected = kLeadingColumns + featureCount;
  if (expected < fields.size() && isPeptideField(fields[expected])) return true;
  const std::size_t found = peptideColumn(fields);
  if (found == fields.size()) {
    error = "has no peptide (X.RESIDUES.X) after its " + std::to_string(featureCount) + " features";
  } else {
    error = "has " + std::to_string(found - kLeadingColumns) +
            " values before its peptide, the header names " + std::to_string(featureCount) +
            " features: header and lines do not match";
  }
  return false;
}

bool readRow(const std::string& line, std::size_t featureCount, Psm& psm, std::string& error) {
  const std::vector<std::string> fields = tessolin::kx_parserutils::splitFields(line, '\t');
  // More fields than this are allowed because each further protein takes a field of its own. The
  // count is checked before any field is indexed.
  if (fields.size() < kLeadingColumns + featureCount + kTrailingColumns) {
    error = "has " + std::to_string(fields.size()) + " fields, the header asks for at least " +
            std::to_string(kLeadingColumns + featureCount + kTrailingColumns);
    return false;
  }
  if (!checkColumns(fields, featureCount, error)) return false;
  psm.id = fields[0];
  psm.rank = rankOfId(psm.id);
  if (fields[1] != "1" && fields[1] != "-1") {
    error = "label \"" + fields[1] + "\" is neither 1 nor -1";
    return false;
  }
  psm.decoy = fields[1] == "-1";
  const char* end = fields[2].data() + fields[2].size();
  // The whole field must be consumed, so "12a" and "12.0" are refused rather than read as 12.
  const auto [at, failure] = std::from_chars(fields[2].data(), end, psm.spectrum);
  if (failure != std::errc() || at != end) {
    error = "scannr \"" + fields[2] + "\" is not a whole number";
    return false;
  }
  psm.features.resize(featureCount);
  for (std::size_t f = 0; f < featureCount; ++f) {
    // Values are stored in header order, so an index from columnOf fits both featureNames and a
    // row's features.
    if (!parseDouble(fields[kLeadingColumns + f], psm.features[f])) {
      error = "feature value \"" + fields[kLeadingColumns + f] + "\" is not a finite number";
      return false;
    }
  }
  const std::size_t peptide = kLeadingColumns + featureCount;
  psm.peptide = fields[peptide];
  psm.proteins.clear();
  for (std::size_t p = peptide + 1; p < fields.size(); ++p) {
    // Empty fields, such as one left by a trailing tab, are not proteins.
    if (!fields[p].empty()) psm.proteins.push_back(fields[p]);
  }
  return true;
}

using tessolin::BoundedLineRead;

// The next line without its "\n" (and "\r"), never holding more than
// kMaxLineLength characters of it in memory.
BoundedLineRead readLine(std::istream& in, std::vector<char>& buffer, std::string& line) {
  return tessolin::readBoundedLine(in, kMaxLineLength, buffer, line);
}

std::string tooLongError(std::size_t number) {
  return "line " + std::to_string(number) + ": longer than " + std::to_string(kMaxLineLength) +
         " bytes";
}

}  // namespace

// With duplicate names the first column is returned.
std::optional<std::size_t> columnOf(const PsmTable& table, const std::string& name) {
  const auto at = std::find(table.featureNames.begin(), table.featureNames.end(), name);
  if (at == table.featureNames.end()) return std::nullopt;
  return static_cast<std::size_t>(at - table.featureNames.begin());
}

int rankOfId(const std::string& id) {
  static constexpr std::string_view kRank = ";rank:";
  const std::size_t at = id.find(kRank);
  int rank = 1;
  if (at == std::string::npos) return rank;
  const char* begin = id.data() + at + kRank.size();
  const auto [end, error] = std::from_chars(begin, id.data() + id.size(), rank);
  // The number must run to the end of the id: "a;rank:2" gives 2, while "a;rank:2x", "a;rank:0"
  // and an id without the mark count as rank 1.
  return error == std::errc() && end == id.data() + id.size() && rank >= 1 ? rank : 1;
}

std::size_t PsmTable::targetCount() const {
  return static_cast<std::size_t>(
      std::count_if(psms.begin(), psms.end(), [](const Psm& p) { return !p.decoy; }));
}

// Every match is either target or decoy, so the rest after the targets are the decoys.
std::size_t PsmTable::decoyCount() const { return psms.size() - targetCount(); }

bool readPsmTable(std::istream& in, PsmTable& table, std::string& error) {
  // Clears whatever the caller's table held, so rows of an earlier read cannot mix with these.
  table = PsmTable{};
  std::vector<char> buffer;
  std::string line;
  BoundedLineRead read = readLine(in, buffer, line);
  if (read == BoundedLineRead::end) {
    error = "the file is empty";
    return false;
  }
  if (read == BoundedLineRead::tooLong) {
    error = tooLongError(1);
    return false;
  }
  if (!readHeader(line, table, error)) return false;
  std::unordered_map<std::string, std::size_t> lineOfId;
  // number counts lines of the file, skipped ones included, so that messages point at the right
  // place.
  for (std::size_t number = 2; (read = readLine(in, buffer, line)) != BoundedLineRead::end;
       ++number) {
    if (read == BoundedLineRead::tooLong) {
      error = tooLongError(number);
      return false;
    }
    // A line of default feature weights may follow the header; it is no match.
    if (line.empty() || line.starts_with("DefaultDirection\t")) continue;
    Psm psm;
    std::string problem;
    if (!readRow(line, table.featureNames.size(), psm, problem)) {
      error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
    // A target and a decoy of one query share their id; the label tells them apart.
    const auto [earlier, first] = lineOfId.try_emplace((psm.decoy ? "-" : "+") + psm.id, number);
    // try_emplace leaves an existing entry alone, so earlier still holds the line where the id
    // first appeared with this label.
    if (!first) {
      error = "line " + std::to_string(number) + ": " + (psm.decoy ? "decoy" : "target") +
              " id \"" + psm.id + "\" is already on line " + std::to_string(earlier->second);
      return false;
    }
    table.psms.push_back(std::move(psm));
  }
  // Checked after the loop so that a file cut short by an I/O failure is not taken for a complete
  // one.
  if (in.bad()) {
    error = "read error";
    return false;
  }
  // Orders by spectrum, then targets before decoys (false sorts before true), then id. The
  // duplicate check above leaves no two rows equal under this key, so the order is fully
  // determined although std::sort is not stable.
  std::sort(table.psms.begin(), table.psms.end(), [](const Psm& a, const Psm& b) {
    return std::tie(a.spectrum, a.decoy, a.id) < std::tie(b.spectrum, b.decoy, b.id);
  });
  return true;
}

}  // namespace korvex::percolator
