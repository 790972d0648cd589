/*
 * Resets a taxonomy recipe to its defaults, guards access to its per-kind patterns and lists the
 * files a taxonomy update must leave in place. The constructor runs clear(), so a new object and a
 * reset one hold the same state. The form of moveAllFiles that takes rules only turns them into a
 * name list and hands it on.
 */
#include "kxparser/configfiles/korvexdat/kx_taxonomyrules.h"

#include "kxparser/common/kx_filesystem.h"

namespace tessolin {

void kx_taxonomyrules::clear() {
  resetSection("\t");
  m_enabled = false;
  m_identifier.clear();
  m_errorLevel = 1;
  m_fromRefFile = false;
  m_concatRefFileLines = true;
  m_descriptionLineSep = 0;
  m_noBreakDescLineIf.clear();
  m_speciesFiles.clear();
  m_strStrFiles.clear();
  m_nodesFiles.clear();
  m_gencodeFiles.clear();
  m_rules.clear();
  m_prefixRemoves.clear();
  m_suffixRemoves.clear();
  // Blanks all six patterns first, so that after a reset only SWISSPROT has one.
  m_kindRegex = {};
  m_kindRegex[kSwissProt] = kDefaultSwissProtRegex;
  m_srcDatabaseRule.clear();
  m_doThisRuleFirst.clear();
  m_accFromSpeciesLine.clear();
  m_defaultRule = kx_taxonomyrule();
  m_strStrRule = kx_taxonomyrule();
  m_quickRefSearch.clear();
  m_taxID = -1;
  m_mitochondrialTranslation = false;
}

std::string kx_taxonomyrules::getKindRegex(int kind) const {
  if (kind < 0 || kind >= kNumberOfKinds) return "";
  return m_kindRegex[kind];
}

void kx_taxonomyrules::setKindRegex(int kind, std::string pattern) {
  // A kind such as -1 or 6 is ignored without notice.
  if (kind < 0 || kind >= kNumberOfKinds) return;
  m_kindRegex[kind] = std::move(pattern);
}

std::vector<std::string> kx_taxonomyrules::filesToKeep() const {
  std::vector<std::string> names;
  for (const kx_taxonomyfile& file : m_nodesFiles) names.push_back(file.getFile());
  for (const kx_taxonomyfile& file : m_speciesFiles) names.push_back(file.getFile());
  return names;
}

namespace kx_filesystem {

bool moveAllFiles(const std::string& fromDirectory, const std::string& toDirectory,
                  std::string& errorText, const kx_taxonomyrules* rules) {
  // The last argument is a vector, not a pointer, so this picks the list overload instead of
  // calling itself.
  return moveAllFiles(fromDirectory, toDirectory, errorText,
                      rules != nullptr ? rules->filesToKeep() : std::vector<std::string>{});
}

}  // namespace kx_filesystem
}  // namespace tessolin
