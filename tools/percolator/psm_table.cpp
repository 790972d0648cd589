#include "percolator/psm_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "kxparser/common/kx_parserutils.h"

namespace korvex::percolator {
namespace {

bool parseDouble(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end && std::isfinite(value);
}

// The columns every feature file has around its features.
constexpr std::size_t kLeadingColumns = 3;   // id, label, scannr
constexpr std::size_t kTrailingColumns = 2;  // peptide, proteins

bool readHeader(const std::string& line, PsmTable& table, std::string& error) {
  const std::vector<std::string> names = tessolin::kx_parserutils::splitFields(line, '\t');
  if (names.size() < kLeadingColumns + kTrailingColumns || names[0] != "id" ||
      names[1] != "label" || names[2] != "scannr" || names[names.size() - 2] != "peptide" ||
      names.back() != "proteins") {
    error = "line 1: the header must be id, label, scannr, the features, peptide, proteins";
    return false;
  }
  table.featureNames.assign(names.begin() + kLeadingColumns, names.end() - kTrailingColumns);
  return true;
}

bool readRow(const std::string& line, std::size_t featureCount, Psm& psm, std::string& error) {
  const std::vector<std::string> fields = tessolin::kx_parserutils::splitFields(line, '\t');
  const std::size_t fixed = kLeadingColumns + featureCount + 1;
  if (fields.size() < fixed + 1) {
    error = "has " + std::to_string(fields.size()) + " fields, the header asks for at least " +
            std::to_string(fixed + 1);
    return false;
  }
  psm.id = fields[0];
  if (fields[1] != "1" && fields[1] != "-1") {
    error = "label \"" + fields[1] + "\" is neither 1 nor -1";
    return false;
  }
  psm.decoy = fields[1] == "-1";
  const char* end = fields[2].data() + fields[2].size();
  const auto [at, failure] = std::from_chars(fields[2].data(), end, psm.spectrum);
  if (failure != std::errc() || at != end) {
    error = "scannr \"" + fields[2] + "\" is not a whole number";
    return false;
  }
  psm.features.resize(featureCount);
  for (std::size_t f = 0; f < featureCount; ++f) {
    if (!parseDouble(fields[kLeadingColumns + f], psm.features[f])) {
      error = "feature value \"" + fields[kLeadingColumns + f] + "\" is not a finite number";
      return false;
    }
  }
  psm.peptide = fields[fixed - 1];
  psm.proteins.clear();
  for (std::size_t p = fixed; p < fields.size(); ++p) {
    if (!fields[p].empty()) psm.proteins.push_back(fields[p]);
  }
  return true;
}

}  // namespace

std::size_t PsmTable::targetCount() const {
  return static_cast<std::size_t>(
      std::count_if(psms.begin(), psms.end(), [](const Psm& p) { return !p.decoy; }));
}

std::size_t PsmTable::decoyCount() const { return psms.size() - targetCount(); }

bool readPsmTable(std::istream& in, PsmTable& table, std::string& error) {
  table = PsmTable{};
  std::string line;
  if (!std::getline(in, line)) {
    error = "the file is empty";
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!readHeader(line, table, error)) return false;
  for (std::size_t number = 2; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line of default feature weights may follow the header; it is no match.
    if (line.empty() || line.starts_with("DefaultDirection\t")) continue;
    Psm psm;
    std::string problem;
    if (!readRow(line, table.featureNames.size(), psm, problem)) {
      error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
    table.psms.push_back(std::move(psm));
  }
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

}  // namespace korvex::percolator
