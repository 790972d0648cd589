/*
 * Turns the text of htdig's configuration file into one for this installation and runs the
 * indexing commands that depend on it. The rewrite goes line by line through a pure text function,
 * while the file function around it reads the ".tmp" copy and writes over the original, so that
 * copy must exist before the call. The rebuild is separate: it takes its paths from a vector
 * indexed by HtDigRebuildItem and walks a fixed command table, where a failing command is noted
 * but does not stop the ones after it.
 */
#include "installer/korvex_msi_ca/htdig_index.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/process_utils.h"
#include "platform/regular_file.h"

namespace korvexca {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

// Keys are matched with their colon and in this exact letter case; a line that spells one
// differently passes through unchanged.
constexpr std::string_view kDatabaseDirKey = "database_dir:";
constexpr std::string_view kStartUrlKey = "start_url:";
constexpr std::string_view kLimitUrlsKey = "limit_urls_to:";
constexpr std::string_view kExcludeUrlsKey = "exclude_urls:";
constexpr std::string_view kExcludedKinds = ".pdf .msi .png";

// The tools in the order they run, with their options and final words.
struct HtDigCommand {
  HtDigRebuildItem program;
  std::u16string_view options;
  std::u16string_view finalWord;
};
// Each option string has to end in -c, because CommandLine puts the configuration file's path
// directly behind it.
constexpr std::array<HtDigCommand, 5> kRebuildCommands = {{
    {kHtDigExe, u"-i -v -s -c", u""},
    {kHtMergeExe, u"-v -s -c", u""},
    {kHtNotifyExe, u"-v -c", u""},
    {kHtFuzzyExe, u"-v -c", u"endings"},
    {kHtFuzzyExe, u"-v -c", u"synonyms"},
}};

std::string_view WithoutLeadingBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// Returns the line without its line end, which the caller adds. A line with no known key, such as
// a # comment, comes back with its indentation intact, while a line of blanks becomes empty.
std::string RewrittenLine(std::string_view line, const std::string& databaseDirectory,
                          const std::string& webUrl, bool& excludeSeen) {
  const std::string_view key = WithoutLeadingBlanks(line);
  if (key.empty()) return {};
  if (key.starts_with(kDatabaseDirKey)) return std::string(kDatabaseDirKey) + "\t" + databaseDirectory;
  // The slash is added unconditionally, so webUrl must come without one at its end.
  if (key.starts_with(kStartUrlKey)) return std::string(kStartUrlKey) + "\t" + webUrl + "/";
  if (key.starts_with(kLimitUrlsKey)) return std::string(kLimitUrlsKey) + "\t" + webUrl;
  if (key.starts_with(kExcludeUrlsKey)) {
    excludeSeen = true;
    // The old patterns are kept behind the new ones: "exclude_urls: /cgi-bin/" becomes the key, a
    // tab and ".pdf .msi .png /cgi-bin/".
    const std::string_view old = WithoutLeadingBlanks(key.substr(kExcludeUrlsKey.size()));
    std::string rewritten = std::string(kExcludeUrlsKey) + "\t" + std::string(kExcludedKinds);
    if (!old.empty()) rewritten += " " + std::string(old);
    return rewritten;
  }
  return std::string(line);
}

std::u16string CommandLine(const std::vector<std::u16string>& items, const HtDigCommand& command) {
  // Paths are quoted because they may contain blanks. The last table entry gives: "<htfuzzy path>"
  // -v -c "<conf path>" synonyms.
  std::u16string line = u"\"" + items[command.program] + u"\" " + std::u16string(command.options) +
                        u" \"" + items[kHtDigConf] + u"\"";
  if (!command.finalWord.empty()) line += u" " + std::u16string(command.finalWord);
  return line;
}

}  // namespace

std::string RewriteHtDigConf(std::string_view text, std::u16string_view databaseDirectory,
                             std::u16string_view webUrl) {
  const std::string directory = ToParserText(msiu::ToForwardSlashes(databaseDirectory));
  const std::string url = ToParserText(webUrl);
  std::string result;
  bool excludeSeen = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a further LF, end is npos and the line is all the remaining text. "a\r\nb" therefore
    // becomes "a\nb\n", and a final LF in the input adds no extra blank line.
    std::string_view line = text.substr(0, end);
    // A CR would become part of htdig's values.
    if (line.ends_with('\r')) line.remove_suffix(1);
    result += RewrittenLine(line, directory, url, excludeSeen) + "\n";
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (!excludeSeen) result += std::string(kExcludeUrlsKey) + "\t" + std::string(kExcludedKinds) + "\n";
  return result;
}

void UpdateHtDigConfFile(std::u16string_view file, std::u16string_view databaseDirectory,
                         std::u16string_view webUrl) {
  // The input is the copy and not the file itself, since opening the file for writing below
  // empties it.
  const std::u16string copy = std::u16string(file) + u".tmp";
  msiu::LogFormat(session::INSTALLMESSAGE_INFO, u"Updating htdig configuration file: %s", file);
  korvex::platform::RegularFileInput in(ToParserText(copy), std::ios::binary);
  if (!in) msiu::ThrowMSIError(win32::E_FAIL, u"Can't open file for reading: %s", copy);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) msiu::ThrowMSIError(win32::E_FAIL, u"Failed reading file: %s", copy);
  korvex::platform::RegularFileOutput out(ToParserText(file), std::ios::binary | std::ios::trunc);
  if (!out) msiu::ThrowMSIError(win32::E_FAIL, u"Can't open file for writing: %s", file);
  out << RewriteHtDigConf(text, databaseDirectory, webUrl);
  // Buffered output may fail only when it reaches the disk; flushing here brings such an error
  // into the stream state tested next, where the destructor would lose it.
  out.flush();
  if (!out) msiu::ThrowMSIError(win32::E_FAIL, u"Failed writing file: %s", file);
}

void RebuildHtDigIndex(const std::vector<std::u16string>& items, std::uint32_t timeoutMilliseconds) {
  // The name is appended without a separator, so the directory item must end in one.
  const std::u16string buildLog = items[kHtDigDir] + u"build.log";
  std::error_code ignored;
  // The error_code overload keeps a missing or undeletable log from throwing and stopping the
  // rebuild.
  std::filesystem::remove(ToParserText(buildLog), ignored);
  bool failed = false;
  for (const HtDigCommand& command : kRebuildCommands) {
    // The try sits inside the loop so that an MSIError ends only its own command; the details are
    // logged as information and the user-level warning waits until all commands have had their
    // turn.
    try {
      msiu::RunCommand(CommandLine(items, command), buildLog, true, timeoutMilliseconds,
                       items[kHtDigDir]);
    } catch (const msiu::MSIError& error) {
      msiu::ReportMSIError(error, session::INSTALLMESSAGE_INFO);
      failed = true;
    }
  }
  if (failed)
    msiu::LogMessage(session::INSTALLMESSAGE_WARNING,
                     u"Rebuilding the help indexes did not complete successfully. The online help "
                     u"text search facility may not function correctly.",
                     false);
}

}  // namespace korvexca
