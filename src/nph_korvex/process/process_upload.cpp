// The process's part of the upload: whether anything arrived, which chunk
// file is current, the modification groups' registry, and the stored peak
// lists turned into chunk files through the peak-list dispatch.
#include <string>
#include <vector>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/input/engine_input_context.h"
#include "nph_korvex/input/peak_list_dispatch.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/input/xml/xml_peak_list_readers.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/quantitation/method_for_mod_groups.h"

namespace korvex {

bool CProcessBase::hasUploadedData() { return !engineUploadForm().inputFiles.empty(); }

std::string CProcessBase::getChunkFileName() {
  const std::vector<std::string>& files = engineUploadForm().inputFiles;
  const std::int32_t chunk = holderOf(m_queryContext).currentChunk;
  if (chunk < 0 || static_cast<std::size_t>(chunk) >= files.size()) return {};
  return files[static_cast<std::size_t>(chunk)];
}

void CProcessBase::setUpModGroups(const std::vector<int>& groups) {
  useMethodForModGroups();
  // No groups: the user's own choice of visible specificities (the session's).
  getModGroups(m_context).resetMethod(groups.empty() ? nullptr : &groups);
}

void CProcessBase::parseUploadFile(CProgressReporterBase&) {
  EngineUploadParsingHost parsingHost;
  std::vector<std::uint64_t> nodeOffsets;
  parseUploadWith(parsingHost, nodeOffsets);
}

std::vector<std::string> CProcessBase::parseUploadWith(UploadParsingHost& parsingHost,
                                                       std::vector<std::uint64_t>& nodeOffsets) {
  QueryContext& context = m_queryContext != nullptr ? *m_queryContext : engineQueryContext();
  CProcessHost* host = g_processHost.load();
  XmlPeakListReaders xmlReaders(host != nullptr ? host->driver().cgiDirectory() : std::string());
  // A stopping message ends the process inside; the host reads the outcome
  // from the search parameters and the chunk files.
  PeakListDispatch dispatch(engineUploadForm(), context, &xmlReaders);
  dispatch.ParseUploadFile(parsingHost, nodeOffsets, m_uploadStartOffset);
  return dispatch.nodeFiles();
}

}  // namespace korvex
