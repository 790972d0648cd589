/*
 * Answers one form request: picks the search kind, reads the configuration, checks the session,
 * and writes either the form or a message page.
 */
#include "pages/form_program.h"

#include "pages/cgi_request.h"
#include "pages/form_page.h"
#include "pages/installation.h"
#include "pages/page.h"

namespace korvex::pages {

int runForm(const CgiRequest& request, const std::filesystem::path& cgiDir, std::ostream& out) {
  const std::string word = request.get("search");
  // Any word but PMF or SQ, an empty one included, leaves the MS/MS form.
  SearchKind kind = SearchKind::kMsms;
  if (word == "PMF") kind = SearchKind::kFingerprint;
  if (word == "SQ") kind = SearchKind::kSequenceQuery;
  Installation installation(cgiDir);
  std::string error;
  if (!installation.readConfiguration(error)) {
    writeMessagePage(out, Status::kServerError, searchTitle(kind), error);
    return 0;
  }
  const std::string sessionId = request.get("sessionID");
  // Only whether there is a viewer matters here; a refusal returns before any choices are read.
  if (!installation.viewer(sessionId, error)) {
    writeMessagePage(out, Status::kForbidden, searchTitle(kind), error);
    return 0;
  }
  writePage(out, Status::kOk, searchTitle(kind),
            searchFormHtml(kind, readFormChoices(installation, sessionId), sessionId));
  return 0;
}

}  // namespace korvex::pages
