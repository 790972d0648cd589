/*
 * Finds and deletes the files that belong to a search purely by their names, which are derived
 * from the results file's name. The functions that remove a search's files first ask
 * isSearchFileName, so an unrelated name touches nothing; removeTemporaryFiles does the main work,
 * and the abandoned and finished variants add the ".inp" copy to it. The listing functions go the
 * other way: resultsNameOf turns a directory's file names back into results names, which are
 * grouped and returned without deleting anything. The only shared state is the file system, so a
 * file may vanish between two steps.
 */
#include "tessolin/io/search_files.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/in_use_mark.h"
#include "platform/removal_behind.h"

namespace tessolin {
namespace {

// Only text is lower-cased, so suffix must be given in lower case.
bool endsWithIgnoringCase(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::size_t start = text.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[start + i])) != suffix[i]) return false;
  }
  return true;
}

void removeQuietly(const std::string& path) { std::remove(path.c_str()); }

constexpr std::string_view kUnfinishedFolder = ".unfinished";

std::size_t lastSlash(std::string_view path) { return path.find_last_of("/\\"); }

std::string_view leafOf(std::string_view path) {
  const std::size_t slash = lastSlash(path);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Only a name given by "-f", ending in ".dat" (any case) or written aside
// until its search finishes names a search's files.
bool isSearchFileName(const std::string& name, bool resultsFileGiven) {
  if (name.empty()) return false;
  return resultsFileGiven || (name.size() > 4 && endsWithIgnoringCase(name, ".dat")) ||
         isUnfinishedResultsPath(name);
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What follows "<results file>." in the name of a cluster master's file for
// one node: its share of the input ("inp.<node>"), the results file it sent
// ("<node, 3 digits>") and that file's Percolator input ("<node>.pip").
bool isNodeFileSuffix(std::string_view rest) {
  // A share of the input may have any number of digits ("inp.12"), a results file exactly three
  // ("007", "007.pip").
  if (rest.starts_with("inp.")) return allDigits(rest.substr(4));
  if (rest.ends_with(".pip")) rest.remove_suffix(4);
  return rest.size() == 3 && allDigits(rest);
}

// The files "<name>.<rest>" of name's directory for which wanted(rest),
// found by their prefix: the name itself is text, never a pattern.
void removeFilesNamedAfter(const std::string& name,
                           const std::function<bool(std::string_view rest)>& wanted) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string directory =
      slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  // The closing dot keeps "F1.data" from matching "F1.dat"; the comparison is exact, case
  // included.
  const std::string prefix = (slash == std::string::npos ? name : name.substr(slash + 1)) + ".";
  std::vector<korvex::platform::DirectoryEntry> entries;
  korvex::platform::listDirectory(directory.empty() ? "." : directory, entries);
  std::vector<std::string> doomed;
  for (const korvex::platform::DirectoryEntry& entry : entries) {
    if (entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    if (wanted(std::string_view(entry.name).substr(prefix.size()))) {
      doomed.push_back(directory + entry.name);
    }
  }
  for (const std::string& path : doomed) removeQuietly(path);
}

// The chunk files "<name>.que.*" and a cluster master's files for its
// nodes.
void removeChunkAndNodeFiles(const std::string& name, int keepLibraryFiles) {
  removeFilesNamedAfter(name, [keepLibraryFiles](std::string_view rest) {
    if (rest.starts_with("que.")) {
      return keepLibraryFiles <= 0 || rest.find(".mgf") == std::string_view::npos;
    }
    return isNodeFileSuffix(rest);
  });
}

// The results file name a temporary file of a search belongs to, or "" when
// fileName is no such file.
std::string resultsNameOf(const std::string& fileName) {
  // A suffix matches only with something before it, so an empty result means no match.
  const auto stripped = [&](std::string_view suffix) -> std::string {
    if (fileName.size() <= suffix.size() || !fileName.ends_with(suffix)) return {};
    return fileName.substr(0, fileName.size() - suffix.size());
  };
  const std::size_t chunk = fileName.find(".que.");
  if (chunk != std::string::npos) {
    if (fileName.find(".kgf", chunk) != std::string::npos) return {};
    return fileName.substr(0, chunk);
  }
  // "<name>.inp.<node>", "<name>.<node>" or "<name>.<node>.pip", name
  // ending in ".dat".
  for (std::size_t dot = fileName.find(".dat."); dot != std::string::npos;
       dot = fileName.find(".dat.", dot + 1)) {
    // For "a.dat.b.dat.007" the first ".dat." is followed by "b.dat.007", which is no node suffix;
    // the second leaves "007" and the name "a.dat.b.dat".
    if (isNodeFileSuffix(std::string_view(fileName).substr(dot + 5))) {
      return fileName.substr(0, dot + 4);
    }
  }
  for (const std::string_view suffix : {".inp", ".tmp", ".tmp.unsort"}) {
    if (std::string name = stripped(suffix); !name.empty()) return name;
  }
  // Tested after the node files: "F1.dat.007.pip" also ends in the section suffix ".pip" and would
  // give "F1.dat.007" here.
  for (const std::string_view section : temporarySectionSuffixes()) {
    if (std::string name = stripped("." + std::string(section)); !name.empty()) return name;
  }
  return {};
}

}  // namespace

// "out/F1.dat" becomes "out/.unfinished/F1.dat"; a name without a folder gets a relative one,
// ".unfinished/F1.dat".
std::string unfinishedResultsPath(const std::string& resultsPath) {
  const std::size_t slash = lastSlash(resultsPath);
  const std::string folder = slash == std::string::npos ? "" : resultsPath.substr(0, slash + 1);
  return folder + std::string(kUnfinishedFolder) + "/" + std::string(leafOf(resultsPath));
}

bool isUnfinishedResultsPath(const std::string& path) {
  const std::size_t slash = lastSlash(path);
  return slash != std::string::npos &&
         leafOf(std::string_view(path).substr(0, slash)) == kUnfinishedFolder;
}

std::string placeOfUnfinishedResults(const std::string& path) {
  if (!isUnfinishedResultsPath(path)) return {};
  const std::size_t slash = lastSlash(path);
  // In "out/.unfinished/F1.dat" the slash is at 15 and the folder's name has 11 characters, so
  // "out/", the first 4, is kept.
  const std::size_t folderStart = slash - kUnfinishedFolder.size();
  return path.substr(0, folderStart) + path.substr(slash + 1);
}

// Once its last search has gone, an unfinished folder is nobody's: removing
// a directory fails while anything lies in it.
void removeUnfinishedFolderIfEmpty(const std::string& path) {
  if (!isUnfinishedResultsPath(path)) return;
  std::error_code ignored;
  std::filesystem::remove(path.substr(0, lastSlash(path)), ignored);
}

std::span<const std::string_view> temporarySectionSuffixes() {
  // A constant table: the clean-up also runs from static destructors at
  // exit, after any function-local object would be gone.
  static constexpr std::string_view kSuffixes[] = {
      "sumque",  "sumqued",  "etsumque",  "etsumqued", "libsumque", "xlsumque", "pepres",
      "pepresd", "etpepres", "etpepresd", "libpepres", "xlpepres",  "queries",  "pip"};
  return kSuffixes;
}

void removeTemporaryFiles(bool complete, const std::string& name, bool resultsFileGiven,
                          int keepLibraryFiles, bool freeingBehind) {
  // Everything below deletes by name, so this test must stay first.
  if (!isSearchFileName(name, resultsFileGiven)) return;
  // Asked without a descriptor: an ending for want of descriptors removes
  // the file all the same.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(name, error);
  // A size that cannot be read does not prove the file absent; exists is asked before that is
  // assumed.
  const bool exists = !error || std::filesystem::exists(name, error);
  const bool empty = error || size == 0;
  // For a finished search whose results file is missing or empty neither branch removes anything,
  // so the ".inp" copy survives.
  if (!complete) {
    if (exists) removeQuietly(name);
    removeQuietly(name + ".flg");
  } else if (exists && !empty) {
    if (freeingBehind) {
      korvex::platform::removeFreeingBehind(name + ".inp");
    } else {
      removeQuietly(name + ".inp");
    }
  }
  for (const std::string_view suffix : temporarySectionSuffixes()) {
    removeQuietly(name + "." + std::string(suffix));
  }
  removeQuietly(name + ".tmp");
  removeQuietly(name + ".tmp.unsort");
  removeChunkAndNodeFiles(name, keepLibraryFiles);
  // Last, because the folder can go only once the files above have left it.
  removeUnfinishedFolderIfEmpty(name);
}

void emptyRequestCopy(const std::string& name, bool resultsFileGiven) {
  if (!isSearchFileName(name, resultsFileGiven)) return;
  korvex::platform::emptyFile(name + ".inp");
}

void removeAbandonedSearchFiles(const std::string& name, bool resultsFileGiven,
                                int keepLibraryFiles) {
  if (!isSearchFileName(name, resultsFileGiven)) return;
  // Goes before the call below, which leaves the ".inp" copy alone for an unfinished search and
  // ends by removing an unfinished folder if it is empty; with the copy still there the folder
  // would stay.
  removeQuietly(name + ".inp");
  removeTemporaryFiles(false, name, resultsFileGiven, keepLibraryFiles);
}

void removeFinishedSearchLeftovers(const std::string& name) {
  if (!isSearchFileName(name, false)) return;
  removeTemporaryFiles(true, name, false, 0);
  // The call above keeps the copy beside an empty or missing results file; here the caller vouches
  // that the search is over, so it goes in that case too.
  removeQuietly(name + ".inp");
}

namespace {

// Gathers the files of directory by results name, noting for each search whether a temporary file
// was seen and its newest write time, then asks for each name whether the results file is still in
// use. The paths come back in the order of their names, as the map sorts them.
std::vector<std::string> abandonedSearchResultsIn(const std::string& directory,
                                                  bool unfinishedFolder) {
  // A results file is created a moment before its search marks it; one
  // with nothing beside it to show a search (or none at all) counts only
  // once its files have been left alone this long.
  constexpr std::int64_t kSettleNanoseconds = 10'000'000'000;
  struct Search {
    bool temporaryFiles = false;
    std::int64_t lastWrite = 0;
  };
  std::vector<korvex::platform::DirectoryEntry> entries;
  korvex::platform::listDirectory(directory, entries);
  std::map<std::string, Search> searches;
  for (const korvex::platform::DirectoryEntry& entry : entries) {
    if (entry.kind != korvex::platform::EntryKind::kFile) continue;
    std::string name = resultsNameOf(entry.name);
    const bool temporary = !name.empty();
    if (!temporary) name = entry.name;
    // A suffix alone proves little: "notes.tmp" yields "notes", which does not end in ".dat" and
    // is passed over.
    if (name.size() <= 4 || !endsWithIgnoringCase(name, ".dat")) continue;
    // Outside an unfinished folder a results file that holds something may be a finished one, so
    // by itself it makes no entry; temporary files beside it still do.
    if (!temporary && !unfinishedFolder) {
      std::error_code error;
      // An unreadable size counts as not empty, so a file that has just vanished is left out.
      const bool empty = std::filesystem::file_size(directory + "/" + name, error) == 0 && !error;
      if (!empty) continue;
    }
    Search& search = searches[name];
    search.temporaryFiles |= temporary;
    search.lastWrite = std::max(search.lastWrite, entry.modificationTime);
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::vector<std::string> abandoned;
  for (const auto& [name, search] : searches) {
    const std::string path = directory + "/" + name;
    // Modification times are compared as nanoseconds since the system clock's epoch; files last
    // written 4 seconds ago are not settled, after 12 seconds they are.
    const bool settled = now - search.lastWrite >= kSettleNanoseconds;
    switch (korvex::platform::fileUse(path)) {
      case korvex::platform::FileUse::kInUse:
        break;
      case korvex::platform::FileUse::kUnused:
        // Temporary files beside an unmarked results file are enough at once; a results file by
        // itself may still be waiting for its mark.
        if (search.temporaryFiles || settled) abandoned.push_back(path);
        break;
      case korvex::platform::FileUse::kMissing:
        // Without the results file there is no mark to look at, so age alone decides.
        if (settled) abandoned.push_back(path);
        break;
    }
  }
  return abandoned;
}

}  // namespace

std::vector<std::string> abandonedSearchResults(const std::string& directory) {
  // An unfinished folder named directly is searched alone. directory is expected without a slash
  // at its end, for which leafOf gives an empty name.
  if (leafOf(directory) == kUnfinishedFolder) return abandonedSearchResultsIn(directory, true);
  std::vector<std::string> abandoned = abandonedSearchResultsIn(directory, false);
  for (std::string& path :
       abandonedSearchResultsIn(directory + "/" + std::string(kUnfinishedFolder), true)) {
    abandoned.push_back(std::move(path));
  }
  return abandoned;
}

std::vector<std::string> orphanedTaskMessageFiles(const std::string& directory,
                                                  std::chrono::seconds keep) {
  constexpr std::string_view kSuffix = ".log";
  std::vector<korvex::platform::DirectoryEntry> entries;
  korvex::platform::listDirectory(directory, entries);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t keepNanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(keep).count();
  std::vector<std::string> orphaned;
  for (const korvex::platform::DirectoryEntry& entry : entries) {
    if (entry.kind != korvex::platform::EntryKind::kFile ||
        !endsWithIgnoringCase(entry.name, ".dat.log") ||
        now - entry.modificationTime < keepNanoseconds) {
      continue;
    }
    // Only ".log" comes off: "F1.dat.log" belongs to "F1.dat".
    const std::string results =
        directory + "/" + entry.name.substr(0, entry.name.size() - kSuffix.size());
    std::error_code error;
    // If the check itself fails the results file may exist, so the message file is not reported.
    if (!std::filesystem::exists(results, error) && !error) {
      orphaned.push_back(directory + "/" + entry.name);
    }
  }
  return orphaned;
}

}  // namespace tessolin
