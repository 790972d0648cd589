// korvex-report: the results report, the CGI program that korvex.dat names
// as ResultsPerlScript and ResultsPerlScript_2, so that a search's progress
// page ends on it.
//
//   korvex-report?file=../data/<date>/F<n>.dat[&sessionID=..][&fdr=PERCENT]
//                 [&query=Q[&rank=R&set=target|decoy|et|library]][&qpage=P][&ppage=P]
//
// The file is opened through the reader's cache index (CacheDirectory), so
// that a large file is read once and then looked up.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>

namespace korvex::pages {

class CgiRequest;

// Answers one request with a complete page; the exit code is 0 whenever a
// page was written, refusals, missing files and files it cannot read
// included, and 1 when the page could not be sent whole (its reader went
// away: the search view stops at the next section then). stillWanted, when
// given, is asked while the results file is read (a first request reads a
// large file whole before it has anything to send): once it answers false
// the report stops reading, writes nothing more and answers 1, and leaves
// no partial cache index or kept table behind. For a viewer who may see
// every file, a reading that lasts beginAfter begins the page (status 200)
// and writes a blank line at that interval, so that a web server notices a
// client that has gone; what the page then has to say follows in its body.
int runReport(const CgiRequest& request, const std::filesystem::path& cgiDir, std::ostream& out,
              const std::function<bool()>& stillWanted = {},
              std::chrono::steady_clock::duration beginAfter = std::chrono::seconds(2));

}  // namespace korvex::pages
