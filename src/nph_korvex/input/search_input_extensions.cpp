/*
 * Carries out the upload form's extension calls. Reading a DATAURL part adds an entry to
 * m_dataUrls; the later append step masks those URLs once more before it adds the repeated
 * queries. The clean-up calls finishRequestCopy() before it removes files. Settings given through
 * the setters take the place of those from the options.
 */
#include "nph_korvex/input/search_input_extensions.h"

#include "nph_korvex/driver/search_handover.h"
#include "nph_korvex/input/upload_form_events.h"

namespace korvex {

void SearchInputExtensions::maskLastQueryFile(const CUploadForm& form,
                                              const DataUrlSeen& seen) const {
  // The cast yields null when the form has no events object or one of another type; then, as with
  // an empty path, there is nothing to mask.
  const auto* events = dynamic_cast<const CUploadFormEvents*>(form.events);
  if (events == nullptr || events->lastQueryFile.empty()) return;
  replaceInFile(events->lastQueryFile, seen.url, seen.maskedUrl);
}

void SearchInputExtensions::handleDataUrlPart(CUploadForm& form, int, bool& found, bool& stop,
                                              tessolin::kx_session* session) {
  const tessolin::kx_connection_settings settings =
      m_connection ? *m_connection : connectionSettingsFromOptions();
  // Masked before the download can fail: a stopping message ends the
  // process, and the last-query file stays.
  m_dataUrls.push_back(
      readDataUrlPart(form, found, stop, session, settings,
                      [this, &form](const DataUrlSeen& seen) { maskLastQueryFile(form, seen); }));
}

void SearchInputExtensions::appendRepeatedToTemporary(CUploadForm& form,
                                                      tessolin::kx_session* session) {
  for (const DataUrlSeen& seen : m_dataUrls) maskLastQueryFile(form, seen);
  appendRepeatedQueries(form, m_repeat ? *m_repeat : repeatSettingsFromOptions(), session);
}

void SearchInputExtensions::deleteTemporaryFiles(bool complete, const std::string& baseName) {
  finishRequestCopy();
  removeTemporaryFiles(complete, baseName, m_resultsFileGiven, m_keepLibraryFiles);
}

}  // namespace korvex
