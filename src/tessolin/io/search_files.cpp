#include "tessolin/io/search_files.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/directory_listing.h"

namespace tessolin {
namespace {

bool endsWithIgnoringCase(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::size_t start = text.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[start + i])) != suffix[i]) return false;
  }
  return true;
}

void removeQuietly(const std::string& path) { std::remove(path.c_str()); }

// Only a name given by "-f" or ending in ".dat" (any case) names a search's
// files.
bool isSearchFileName(const std::string& name, bool resultsFileGiven) {
  if (name.empty()) return false;
  return resultsFileGiven || (name.size() > 4 && endsWithIgnoringCase(name, ".dat"));
}

// The chunk files "<name>.que.*" of name's directory, found by their
// prefix: the name itself is text, never a pattern.
void removeChunkFiles(const std::string& name, int keepLibraryFiles) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string directory =
      slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? name : name.substr(slash + 1)) + ".que.";
  std::vector<korvex::platform::DirectoryEntry> entries;
  korvex::platform::listDirectory(directory.empty() ? "." : directory, entries);
  std::vector<std::string> doomed;
  for (const korvex::platform::DirectoryEntry& entry : entries) {
    if (entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    if (keepLibraryFiles > 0 && entry.name.find(".mgf") != std::string::npos) continue;
    doomed.push_back(directory + entry.name);
  }
  for (const std::string& path : doomed) removeQuietly(path);
}

}  // namespace

std::span<const std::string_view> temporarySectionSuffixes() {
  // A constant table: the clean-up also runs from static destructors at
  // exit, after any function-local object would be gone.
  static constexpr std::string_view kSuffixes[] = {
      "sumque",  "sumqued",  "etsumque",  "etsumqued", "libsumque", "xlsumque", "pepres",
      "pepresd", "etpepres", "etpepresd", "libpepres", "xlpepres",  "queries",  "pip"};
  return kSuffixes;
}

void removeTemporaryFiles(bool complete, const std::string& name, bool resultsFileGiven,
                          int keepLibraryFiles) {
  if (!isSearchFileName(name, resultsFileGiven)) return;
  bool exists = false;
  bool empty = true;
  if (std::FILE* file = std::fopen(name.c_str(), "rb")) {
    exists = true;
    empty = std::fgetc(file) == EOF;
    std::fclose(file);
  }
  if (!complete) {
    if (exists) removeQuietly(name);
    removeQuietly(name + ".flg");
  } else if (exists && !empty) {
    removeQuietly(name + ".inp");
  }
  for (const std::string_view suffix : temporarySectionSuffixes()) {
    removeQuietly(name + "." + std::string(suffix));
  }
  removeQuietly(name + ".tmp");
  removeQuietly(name + ".tmp.unsort");
  removeChunkFiles(name, keepLibraryFiles);
}

void removeAbandonedSearchFiles(const std::string& name, bool resultsFileGiven,
                                int keepLibraryFiles) {
  if (!isSearchFileName(name, resultsFileGiven)) return;
  removeTemporaryFiles(false, name, resultsFileGiven, keepLibraryFiles);
  removeQuietly(name + ".inp");
}

}  // namespace tessolin
