/*
 * Reads the configuration of one installation and turns a session id into a viewer or a reason for
 * refusal.
 */
#include "pages/installation.h"

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/security/kx_session.h"

namespace korvex::pages {

Installation::Installation(std::filesystem::path cgiDir)
    : m_cgi(std::move(cgiDir)), m_datfile(std::make_unique<tessolin::kx_datfile>()) {}

// A unique_ptr can destroy a kx_datfile only where that type is complete, as it is after the
// includes above.
Installation::~Installation() = default;

bool Installation::readConfiguration(std::string& error) {
  m_datfile->setFileName(configFile().c_str());
  m_datfile->setFileWaitSeconds(0);
  m_datfile->readFile();
  if (m_datfile->isOk()) return true;
  error = "The configuration cannot be read: " + m_datfile->causeText();
  return false;
}

std::optional<Viewer> Installation::viewer(const std::string& sessionId,
                                           std::string& refusal) const {
  // An empty id skips this test and is left to the session object, whose isOk decides.
  if (!sessionId.empty() && !tessolin::kx_session::isUsableSessionID(sessionId)) {
    refusal = "That session is not valid.";
    return std::nullopt;
  }
  const tessolin::kx_session session(sessionId);
  if (!session.isOk()) {
    refusal = "You are not logged in, or your session has ended.";
    return std::nullopt;
  }
  return viewerOf(session);
}

}  // namespace korvex::pages
