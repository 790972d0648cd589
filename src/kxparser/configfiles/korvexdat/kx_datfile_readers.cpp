// The section readers of kx_datfile for the Taxonomy_<n>, LibraryOptions,
// Cluster and Cron sections, and the switch to the node's control file on a
// cluster node.

#include <cstdio>
#include <memory>
#include <string_view>

#include "kxparser/common/kx_configsource.h"
#include "kxparser/common/kx_filesystem.h"
#include "kxparser/configfiles/korvexdat/kx_clusterreader.h"
#include "kxparser/configfiles/korvexdat/kx_cronreader.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_taxonomyreader.h"
#include "kxparser/configfiles/kx_configtext.h"
#include "kxparser/configfiles/kx_linescan.h"

namespace tessolin {
namespace {

constexpr int kFileMissing = 0x104;
constexpr int kLibraryOptionsLineInvalid = 0x61E;

constexpr std::string_view kInclude = "@include";
// Included files are plain local files, never one of the server's named
// configuration files.
constexpr int kIncludedFileKind = 0;
// One decimal number: this computer's role in a cluster, 0 on a node.
constexpr const char* kClusterRoleFile = "../config/iam.dat";
constexpr int kNodeRole = 0;

}  // namespace

void kx_datfile::_readTaxonomyLines(kx_configsource& source, kx_taxonomyrules& rules,
                                    const std::string& comment) {
  rules.setSectionAvailable(true);
  rules.setLeadingComments(comment);
  kx_taxonomyreader reader(*this, m_filePath, rules);
  _forEachSectionLine(source, rules, [&reader](const std::string& line) { reader.readLine(line); });
  reader.finish();
}

void kx_datfile::_readLibraryOptionsSection(kx_configsource& source, const std::string& comment) {
  m_libraryOptions.setSectionAvailable(true);
  m_libraryOptions.setLeadingComments(comment);
  _forEachSectionLine(source, m_libraryOptions, [this](const std::string& line) {
    if (!m_libraryOptions.applyLine(line)) {
      addMessage(kLibraryOptionsLineInvalid, m_filePath.c_str(), line.c_str());
    }
  });
}

void kx_datfile::_readClusterSection(kx_configsource& source, const std::string& comment) {
  m_clusterParams.setSectionAvailable(true);
  m_clusterParams.setSubClusterSetSeen(false);
  m_clusterParams.setLeadingComments(comment);
  kx_clusterreader reader(*this, m_filePath, m_clusterParams);
  std::unique_ptr<kx_configsource> included;
  std::string line;
  for (;;) {
    if (!_readSectionLine(included ? *included : source, line)) {
      // The end of an included file, or its end line, returns to the line
      // after its "@include".
      if (!included) break;
      included.reset();
      continue;
    }
    if (line.starts_with(kInclude)) {
      if (included) {
        // Files include one level deep: korvex.dat's own lines must not be
        // lost or read twice.
        reader.reportInvalid(line);
        continue;
      }
      const std::string path = line.substr(linescan::skipBlanks(line, kInclude.size()));
      if (!kx_filesystem::exists(path)) {
        addMessage(kFileMissing, path.c_str());
        continue;
      }
      // Only a regular file opens: the source refuses a directory, device or
      // FIFO itself, saying which, without waiting on it.
      auto next = std::make_unique<kx_configsource>(this, m_remoteFetcher);
      if (!next->open(path.c_str(), kIncludedFileKind)) continue;
      included = std::move(next);
      continue;
    }
    const std::string trimmed = configtext::trimTrailing(line);
    m_clusterParams.addRawLine(trimmed.c_str(), false);
    if (trimmed.starts_with('#') || configtext::isBlankLine(trimmed)) continue;
    reader.readLine(trimmed);
  }
}

void kx_datfile::_readCronSection(kx_configsource& source, const std::string& comment) {
  m_cronOptions.setSectionAvailable(true);
  m_cronOptions.setLeadingComments(comment);
  kx_cronreader reader(*this, m_filePath, m_cronOptions);
  std::string line;
  while (_readSectionLine(source, line)) {
    m_cronOptions.addRawLine(line.c_str(), false);
    if (configtext::isBlankLine(line)) continue;
    reader.readLine(line);
  }
}

void kx_datfile::_applyClusterRole() {
  if (!m_clusterParams.isEnabled() || !kx_filesystem::exists(kClusterRoleFile)) return;
  std::FILE* file = kx_parserutils::openFile(kClusterRoleFile, "r", this);
  if (file == nullptr) return;
  int role = -1;
  const bool haveRole = std::fscanf(file, "%d", &role) == 1;
  std::fclose(file);
  if (!haveRole || role != kNodeRole) return;
  m_korvexOptions.setKorvexControlFile(m_korvexOptions.getKorvexNodeControlFile());
}

}  // namespace tessolin
