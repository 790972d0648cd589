/*
 * Divides the entry numbers of a library into consecutive ranges and stores each range as a small
 * key=value text file that can be read back. The writer and the reader share the key constants and
 * the fixed first line, so a change to either must suit block files already written. The reader
 * reports failure through its return value and error text, and then the block may be partly
 * filled, because values are stored as their lines are read.
 */
#include "kxparser/configfiles/speclib/kx_library_blocks.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "platform/regular_file.h"

namespace tessolin {
namespace {

constexpr const char* kFirstLine = "# korvex spectral library block";
constexpr const char* kLibraryKey = "library=";
constexpr const char* kRuleKey = "accession_rule=";
constexpr const char* kFirstKey = "first_entry=";
constexpr const char* kLastKey = "last_entry=";

// Accepts the text only when the number uses all of it: "12" passes, while "", " 12", "+12", "12x"
// and a value too large for int are refused.
bool readNumber(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  const auto [last, problem] = std::from_chars(text.data(), end, value);
  return problem == std::errc() && last == end;
}

}  // namespace

std::vector<kx_library_block> splitLibraryIntoBlocks(const std::string& libraryPath,
                                                     const std::string& accessionRule,
                                                     int entryCount, int blockCount) {
  blockCount = std::max(1, blockCount);
  entryCount = std::max(0, entryCount);
  std::vector<kx_library_block> blocks;
  int next = 1;
  for (int b = 0; b < blockCount; ++b) {
    // The remainder goes to the first blocks one entry each: 10 entries in 3 blocks give 1-4, 5-7
    // and 8-10. With 2 entries in 3 blocks the last range is 3-2, which is empty.
    const int size = entryCount / blockCount + (b < entryCount % blockCount ? 1 : 0);
    blocks.push_back({libraryPath, accessionRule, next, next + size - 1});
    next += size;
  }
  return blocks;
}

bool writeLibraryBlockFile(const std::string& path, const kx_library_block& block,
                           std::string& error) {
  korvex::platform::RegularFileOutput out(path, std::ios::trunc);
  out << kFirstLine << '\n'
      << kLibraryKey << block.libraryPath << '\n'
      << kRuleKey << block.accessionRule << '\n'
      << kFirstKey << block.firstEntry << '\n'
      << kLastKey << block.lastEntry << '\n';
  // Output is buffered, so a failed write may show only once the stream is flushed.
  if (!out.flush()) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool readLibraryBlockFile(const std::string& path, kx_library_block& block, std::string& error) {
  korvex::platform::RegularFileInput in(path);
  if (!in.is_open()) {
    error = "cannot open " + path + ": " + korvex::platform::openFailureReason(in.error());
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) {
    error = path + " is not a library block file";
    return false;
  }
  bool named = false;
  bool first = false;
  bool last = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with(kLibraryKey)) {
      block.libraryPath = line.substr(std::char_traits<char>::length(kLibraryKey));
      named = !block.libraryPath.empty();
    } else if (line.starts_with(kRuleKey)) {
      block.accessionRule = line.substr(std::char_traits<char>::length(kRuleKey));
    } else if (line.starts_with(kFirstKey)) {
      first = readNumber(line.substr(std::char_traits<char>::length(kFirstKey)), block.firstEntry);
    } else if (line.starts_with(kLastKey)) {
      last = readNumber(line.substr(std::char_traits<char>::length(kLastKey)), block.lastEntry);
    } else {
      error = path + ": unknown line \"" + line + "\"";
      return false;
    }
  }
  // A last entry below the first is accepted here, since that is how an empty block is written.
  if (!named || !first || !last || block.firstEntry < 1) {
    error = path + ": library, first_entry and last_entry are needed";
    return false;
  }
  const std::filesystem::path library(block.libraryPath);
  if (library.is_relative()) {
    block.libraryPath = (std::filesystem::path(path).parent_path() / library).string();
  }
  return true;
}

}  // namespace tessolin
