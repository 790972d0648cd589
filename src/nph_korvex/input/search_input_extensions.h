// The engine's UploadFormExtensions: DATAURL downloads, repeated queries and
// the clean-up of a search's temporary files, for the process's upload form
// (getUploadForm(context, &extensions)).
//
// A DATAURL password reaches the raw copy of the request body in the
// last-query file, which outlives the search; it is masked there as soon as
// the part is read and again once the whole body is. The ".inp" copy keeps
// it: a relaunched child downloads from it, and the copy goes with the
// search's temporary files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kxparser/http/kx_connection_settings.h"
#include "nph_korvex/input/data_url_part.h"
#include "nph_korvex/input/repeat_search.h"
#include "nph_korvex/input/upload_form.h"

namespace korvex {

class SearchInputExtensions : public UploadFormExtensions {
 public:
  // resultsFileGiven: the results file was named by "-f"; keepLibraryFiles:
  // SaveSpectralLibraryFiles.
  SearchInputExtensions(bool resultsFileGiven, int keepLibraryFiles)
      : m_resultsFileGiven(resultsFileGiven), m_keepLibraryFiles(keepLibraryFiles) {}

  void handleDataUrlPart(CUploadForm& form, int boundaryLength, bool& found, bool& stop,
                         tessolin::kx_session* session) override;
  void appendRepeatedToTemporary(CUploadForm& form, tessolin::kx_session* session) override;
  void deleteTemporaryFiles(bool complete, const std::string& baseName) override;

  // In place of korvex.dat's (tests).
  void setConnectionSettings(tessolin::kx_connection_settings settings) {
    m_connection = std::move(settings);
  }
  void setRepeatSettings(RepeatSettings settings) { m_repeat = std::move(settings); }

 private:
  void maskLastQueryFile(const CUploadForm& form, const DataUrlSeen& seen) const;

  bool m_resultsFileGiven;
  int m_keepLibraryFiles;
  std::optional<tessolin::kx_connection_settings> m_connection;
  std::optional<RepeatSettings> m_repeat;
  std::vector<DataUrlSeen> m_dataUrls;
};

}  // namespace korvex
