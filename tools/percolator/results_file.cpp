/*
 * Turns scored matches into tab-separated text and puts it on disk under a temporary name, renamed
 * once the text is complete. Scores and confidences run parallel to the table, so one row number
 * picks a match, its score and its confidence alike. Selecting and sorting move only these numbers
 * and leave the table unchanged.
 */
#include "percolator/results_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/regular_file.h"

namespace korvex::percolator {
namespace {

// Six significant digits as %g gives them; snprintf formats in the "C"
// locale, which this program never changes.
std::string number(double value) {
  // The longest finite values, such as -1.23457e-308, take 13 characters, so 32 leave ample room.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::vector<std::size_t> rowsOfKind(const PsmTable& table, const std::vector<std::size_t>& rows,
                                    bool decoys) {
  std::vector<std::size_t> kind;
  for (const std::size_t i : rows) {
    if (table.psms[i].decoy == decoys) kind.push_back(i);
  }
  return kind;
}

// rows is a copy, so sorting it leaves the caller's list as it was. With no rows, only the header
// line is written.
void writeResults(std::ostream& out, const PsmTable& table, const std::vector<double>& scores,
                  const std::vector<Confidence>& confidence, std::vector<std::size_t> rows) {
  // Rows 7, 2, 4 with scores 1.5, 3 and 1.5 come out as 2, 4, 7: the tie falls to the lower row
  // number, which makes the output repeatable.
  std::sort(rows.begin(), rows.end(), [&scores](std::size_t a, std::size_t b) {
    return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
  });
  out << "PSMId\tscore\tq-value\tposterior_error_prob\tpeptide\tproteinIds\n";
  for (const std::size_t i : rows) {
    const Psm& psm = table.psms[i];
    out << psm.id << '\t' << number(scores[i]) << '\t' << number(confidence[i].qValue) << '\t'
        << number(confidence[i].pep) << '\t' << psm.peptide;
    // Each protein takes a column of its own, so lines differ in their number of fields.
    for (const std::string& protein : psm.proteins) out << '\t' << protein;
    out << '\n';
  }
}

bool writeFileInPlace(const std::string& path, const std::function<void(std::ostream&)>& write,
                      std::string& error) {
  const std::string part = path + ".part";
  {
    korvex::platform::RegularFileOutput out(part, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot create " + part + ": " + korvex::platform::openFailureReason(out.error());
      return false;
    }
    write(out);
    // Buffered text may fail only when it is pushed out, so the flush must come before the check.
    out.flush();
    if (!out) {
      error = "cannot write " + part + ": " + korvex::platform::openFailureReason(errno);
      out.close();
      std::remove(part.c_str());
      return false;
    }
  }
  // path is first touched here, so any earlier failure leaves an existing file there as it was.
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + part + " to " + path + ": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

bool writeResultsFile(const std::string& path, const PsmTable& table,
                      const std::vector<double>& scores, const std::vector<Confidence>& confidence,
                      const std::vector<std::size_t>& rows, std::string& error) {
  return writeFileInPlace(
      path, [&](std::ostream& out) { writeResults(out, table, scores, confidence, rows); }, error);
}

}  // namespace korvex::percolator
