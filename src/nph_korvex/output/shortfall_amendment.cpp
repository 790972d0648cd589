/*
 * Adds shortfall sentences to the end of a finished results file's header section and keeps its
 * index correct. The file is copied line by line to a temporary file beside it, which then
 * replaces the original, so a failed copy leaves the results as they were. Line numbers in the
 * index are moved during the same pass, which works because the insertion point is already known
 * when an index after the header is reached.
 */
#include "nph_korvex/output/shortfall_amendment.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "nph_korvex/output/outfile.h"
#include "platform/regular_file.h"
#include "tessolin/jobs/search_shortfall.h"

namespace korvex {
namespace {

constexpr std::string_view kSectionPrefix = "Content-Type: application/x-Korvex; name=\"";

std::string_view withoutLineEnd(std::string_view line) {
  // Lines are split at the newline only, so in a CRLF file each still ends with a carriage return
  // that would defeat exact comparisons.
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool isBoundary(std::string_view line) {
  line = withoutLineEnd(line);
  return line.size() == 2 + std::string_view(COutfile::kBoundary).size() &&
         line.starts_with("--") && line.substr(2) == COutfile::kBoundary;
}

std::string_view amendedSectionNameOf(std::string_view line) {
  line = withoutLineEnd(line);
  // An empty result means the line names no section; the caller relies on this to tell such lines
  // apart.
  if (!line.starts_with(kSectionPrefix) || !line.ends_with('"')) return {};
  line.remove_prefix(kSectionPrefix.size());
  line.remove_suffix(1);
  return line;
}

// An index line "<name>=<line>" with its line number moved by `moved`
// when it names a line at or after `from`.
std::string movedIndexLine(const std::string& line, std::int64_t from, std::int64_t moved) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return line;
  const std::string_view value = withoutLineEnd(std::string_view(line).substr(equals + 1));
  std::int64_t number = 0;
  const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || at != value.data() + value.size() || number < from) return line;
  const std::string_view lineEnd = std::string_view(line).substr(equals + 1 + value.size());
  return line.substr(0, equals + 1) + std::to_string(number + moved) + std::string(lineEnd);
}

// Copies in to out with the sentences added; false with error set when the
// file has no header section.
bool copyWithShortfalls(std::istream& in, std::ostream& out,
                        const std::vector<std::string>& sentences, std::string& error) {
  std::string section;
  std::string line;
  std::string lineEnd = "\n";
  int lastShortfall = 0;
  // The original line the added lines go before: the boundary that closes
  // the header section.
  std::int64_t insertedBefore = 0;
  const auto moved = static_cast<std::int64_t>(sentences.size());
  for (std::int64_t number = 1; std::getline(in, line); ++number) {
    // The first line decides the ending of the added lines, so they match the rest of the file.
    if (number == 1 && line.ends_with('\r')) lineEnd = "\r\n";
    if (isBoundary(line)) {
      if (section == "header") {
        insertedBefore = number;
        for (const std::string& sentence : sentences) {
          // Numbering continues from the highest shortfall already in the header: if that is 2,
          // the first new sentence gets 3.
          out << tessolin::shortfallKey(++lastShortfall) << '=' << sentence << lineEnd;
        }
      }
      section.clear();
    } else if (section.empty() && !amendedSectionNameOf(line).empty()) {
      section = amendedSectionNameOf(line);
    } else if (section == "header") {
      lastShortfall = std::max(lastShortfall, tessolin::shortfallNumberOf(line));
    } else if (section == "index" && insertedBefore > 0) {
      line = movedIndexLine(line, insertedBefore, moved);
    }
    // The boundary is written after the added sentences, which keeps them inside the header
    // section.
    out << line;
    // A last line without a newline sets eof, so the copy ends without one too.
    if (!in.eof()) out << '\n';
  }
  if (insertedBefore == 0) {
    error = "no header section";
    return false;
  }
  return true;
}

}  // namespace

bool addShortfallLines(const std::string& resultsPath, const std::vector<std::string>& sentences,
                       std::string& error) {
  if (sentences.empty()) return true;
  const std::string beside = resultsPath + ".tmp";
  korvex::platform::RegularFileInput in(resultsPath, std::ios::binary);
  if (!in) {
    error = "cannot open " + resultsPath + ": " + platform::openFailureReason(errno);
    return false;
  }
  bool copied = false;
  {
    korvex::platform::RegularFileOutput out(beside, std::ios::binary | std::ios::trunc);
    copied = out && copyWithShortfalls(in, out, sentences, error);
    // Flushing here brings buffered write errors to light before the stream state is tested.
    out.flush();
    const int failure = errno;
    if (copied && (!out || in.bad())) {
      error = "cannot write " + beside + ": " + platform::openFailureReason(failure);
      copied = false;
    }
  }
  std::error_code failure;
  if (copied) {
    // The file keeps the permissions its installation gave it.
    std::filesystem::permissions(
        beside, std::filesystem::status(resultsPath, failure).permissions(), failure);
    // The stream's scope has ended by now, so the copy is closed before it takes the results
    // file's name.
    std::filesystem::rename(beside, resultsPath, failure);
    if (failure) error = "cannot replace " + resultsPath + ": " + failure.message();
  }
  if (!copied || failure) {
    std::filesystem::remove(beside, failure);
    return false;
  }
  return true;
}

}  // namespace korvex
