// What the search-input code needs of the process it runs in, beyond the
// search data record, the options and the message report: the CGI
// environment, the search's precursor settings and query-content flags, the
// peptide mass check of the process host and the cluster role.
//
// The process context that will serve these lives with the process host and
// the search parameters; until those are wired the input code reaches them
// through this interface, and tests through a recording double.
//
// Thread-safety: the parsing threads call the const members, checkPeptideMass
// and setQueryContentFlag concurrently; an implementation must allow that.
#pragma once

#include <optional>
#include <string>

namespace korvex {

// The search's flags that tell what kinds of query data the input holds.
enum class QueryContentFlag {
  kFragmentPeaks,  // a query line carries IONS()
  kTagQueries,     // tag()
  kEtagQueries,    // etag()
};

class InputContext {
 public:
  virtual ~InputContext() = default;

  // The process's environment variable name; none when it is not set.
  virtual std::optional<std::string> environment(const char* name) const = 0;

  // The search's peptide (precursor) tolerance and its unit code.
  virtual double peptideTolerance() const = 0;
  virtual int peptideToleranceUnit() const = 0;
  // The search's mass type is monoisotopic (else average).
  virtual bool monoisotopic() const = 0;
  virtual void setQueryContentFlag(QueryContentFlag flag) = 0;
  // The search's results file name relative to InterFileBasePath: the date
  // directory, "/", "F", the six-digit job number and ".dat".
  virtual std::string relativeResultsFileName() const = 0;

  // True when minimum <= mass <= maximum; otherwise, when report is set,
  // warning 133 (below) or 134 (above), and false.
  virtual bool checkPeptideMass(double mass, double minimum, double maximum, bool report) = 0;

  // The process is a node of a cluster that splits by query and whose
  // option TransferParsingToNodes is on: its input is already parsed.
  virtual bool isSplitByQueryNodeWithTransfer() const = 0;
};

}  // namespace korvex
