// korvex-form: the search forms, filled from the installation.
//
//   korvex-form?search=MIS|PMF|SQ[&sessionID=..]    (CGI)
//   korvex-form --fields                            (prints the field reference)
#pragma once

#include <filesystem>
#include <ostream>

namespace korvex::pages {

class CgiRequest;

int runForm(const CgiRequest& request, const std::filesystem::path& cgiDir, std::ostream& out);

}  // namespace korvex::pages
