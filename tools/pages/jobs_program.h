// korvex-jobs: the list of searches, at the addresses the engine sends
// people to: a batch search's status (search_status.pl?task_id=N) and the
// browser page its upload errors name (browser.pl), both links to this
// program in cgi/.
//
//   korvex-jobs[?task_id=N][&sessionID=..]
//
// With security on a user sees their own searches and the administrator
// all of them.
#pragma once

#include <filesystem>
#include <ostream>

namespace korvex::pages {

class CgiRequest;

int runJobs(const CgiRequest& request, const std::filesystem::path& cgiDir, std::ostream& out);

}  // namespace korvex::pages
