// The online help's search index, kept by the htdig tools the installation
// carries: their configuration file pointed at the index database and the
// product's web address, and the index rebuilt by running the tools in turn
// with their output collected in one build log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvexca {

// How long one tool may run before it and everything it started are ended.
inline constexpr std::uint32_t kHtDigToolTimeoutMilliseconds = 600000;

// The CustomActionData of the rebuild, in order.
enum HtDigRebuildItem {
  kHtDigDir,
  kHtDigConf,
  kHtDigExe,
  kHtMergeExe,
  kHtNotifyExe,
  kHtFuzzyExe,
  kHtDigRebuildItemCount
};

// htdig.conf with database_dir:, start_url: and limit_urls_to: pointed at
// databaseDirectory and webUrl, and .pdf .msi .png added to exclude_urls:
// (a line of its own at the end when there is none). Lines end in LF.
std::string RewriteHtDigConf(std::string_view text, std::u16string_view databaseDirectory,
                             std::u16string_view webUrl);

// Rewrites the file in place (its previous copy kept beside it by the
// caller); throws E_FAIL when it cannot be read or written.
void UpdateHtDigConfFile(std::u16string_view file, std::u16string_view databaseDirectory,
                         std::u16string_view webUrl);

// Runs htdig, htmerge, htnotify and htfuzzy (endings, then synonyms) in the
// tools' directory, the build log started anew. A tool that cannot start or
// outlives timeoutMilliseconds is reported and the next one runs; any such
// failure ends with one warning. Never throws for a tool.
void RebuildHtDigIndex(const std::vector<std::u16string>& items, std::uint32_t timeoutMilliseconds);

}  // namespace korvexca
