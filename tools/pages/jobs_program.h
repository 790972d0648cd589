// korvex-jobs: the list of searches, at the addresses the engine sends
// people to: a batch search's status (search_status.pl?task_id=N) and the
// browser page its upload errors name (browser.pl), both links to this
// program in cgi/.
//
//   korvex-jobs[?task_id=N][&sessionID=..]
//
// With security on a user sees their own searches and the administrator
// all of them.
//
// Reached as login.pl (another link to it, the address the engine's
// session messages name), it answers with the login page: korvex keeps no
// passwords and writes no sessions for the web, so the page says whether
// the request's session is valid and where a session comes from.
#pragma once

#include <filesystem>
#include <ostream>

namespace korvex::pages {

class CgiRequest;

int runJobs(const CgiRequest& request, const std::filesystem::path& cgiDir, std::ostream& out);
int runLogin(const CgiRequest& request, const std::filesystem::path& cgiDir, std::ostream& out);

// Whether the program was reached as the login page: the request's script
// name (SCRIPT_NAME), or without one the program's own name, ends in
// kLoginPageName.
inline constexpr const char* kLoginPageName = "login.pl";
bool reachedAsLoginPage(const char* scriptName, const char* programName);

}  // namespace korvex::pages
