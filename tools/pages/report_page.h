// The results report's three views of one results file, as HTML bodies for
// the page frame:
// - the search: header and parameters, the false discovery rate cut with a
//   control to change it, the protein hits (or a fingerprint's hits) with
//   their peptides, every query's best match, and the error-tolerant,
//   library, rescored and quantitation sections when the file has them;
// - one query: its ranked matches in each match set;
// - one match: its fragment-ion table and the spectrum with the matched
//   peaks marked.
// Every text from the file or the request is escaped here.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "pages/search_results.h"

namespace tessolin {
class kx_korvexresfile;
}

namespace korvex::pages {

struct ReportRequest {
  std::string file;        // as requested, for the links back
  std::string sessionId;   // carried in the links when not empty
  double fdrPercent = -1;  // the search's own target when not above 0
  int query = 0;           // 0: the search view
  int rank = 0;            // with query: the match view
  MatchSet set = MatchSet::kTarget;
  int queryPage = 1;    // of the search view's query table
  int proteinPage = 1;  // of its protein hits
};

// Where the rescoring's target results are, when they exist, and where the
// report keeps what it read for later requests.
struct ReportContext {
  std::optional<std::string> rescoredTargets;
  // The rescoring's input file, every target match of which the rescored
  // results must hold.
  std::string rescoringInput;
  // Where the best matches of each set are kept between requests (beside
  // the cache index); nowhere when absent.
  std::optional<std::string> bestMatchesAt;
  // What the finished job entry of the search tells it fell short of, in
  // the job list's words; shown when the results file holds no shortfall
  // (a full disk kept the search from rewriting it to add one).
  std::string entryShortfalls;
};

// The title and the body of the view the request asks for.
struct ReportView {
  std::string title;
  std::string body;
  bool found = true;  // false: the query or match does not exist
};

ReportView renderReport(tessolin::kx_korvexresfile& file, const ReportRequest& request,
                        const ReportContext& context);

// The search view (request.query 0) as renderReport makes it, its body
// handed to emit a section at a time as each is made; a false answer from
// emit (the page's reader has gone) ends it there.
std::string searchViewTitle(tessolin::kx_korvexresfile& file);
void streamSearchView(tessolin::kx_korvexresfile& file, const ReportRequest& request,
                      const ReportContext& context,
                      const std::function<bool(const std::string&)>& emit);

// The notices with which every view of a results file that disagrees with
// itself or ends early begins (the reader's getInconsistency and
// getIncompleteness), "" for a whole and consistent one.
std::string incompleteFileNotice(const tessolin::kx_korvexresfile& file);

// Queries and protein hits listed per page of the search view.
inline constexpr int kQueriesPerPage = 500;
inline constexpr int kProteinsPerPage = 50;

}  // namespace korvex::pages
