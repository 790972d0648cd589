/*
 * Copies the query lines of an earlier search from its results file to the end of the form's
 * temporary file. appendRepeatedQueries drives the work: it opens the temporary file, restores and
 * confines the results file's name, opens that file, checks who may use it and whether it is
 * whole, then appends query by query. No query is copied until those checks have passed. Once the
 * temporary file is open, a failed check closes it before false is returned.
 */
#include "nph_korvex/input/repeat_search.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/security/kx_session.h"
#include "nph_korvex/driver/user_rights.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "tessolin/jobs/results_file_scrambler.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/messages/system_reason.h"

namespace korvex {

namespace {

namespace fs = std::filesystem;

constexpr int kTraceRepeatQueries = 0x60004;
constexpr int kAllQueries = -1;
// Why a file is refused while security is on, whether it is missing or
// someone else's: results files are numbered in sequence, and the answer
// must not tell which of them exist.
constexpr const char* kNotRepeatable = "it is not a search whose queries you may repeat";

// Links are resolved before confinedPath compares, so a link inside a data directory counts as the
// place it points to. If resolving fails, the name is still made absolute and its .. parts are
// folded by text alone.
fs::path resolved(const std::string& name) {
  std::error_code error;
  fs::path path = fs::weakly_canonical(fs::absolute(name, error), error);
  if (error) path = fs::absolute(name, error).lexically_normal();
  return path;
}

// The buffer has room for a result as long as the name plus its terminator; the returned string
// stops at the first zero, which drops the padding.
std::string unscrambled(const std::string& name) {
  std::vector<char> out(name.size() + 1, '\0');
  tessolin::encryptResultsFileName(name.c_str(), out.data(), tessolin::kUnscrambleIfScrambled);
  return std::string(out.data());
}

// Why the queries of a file that reads are still no search's to repeat:
// cut short, a repeat would answer for part of its queries as if for all;
// inconsistent, for queries its search may never have had. "" when whole.
std::string unrepeatableReason(const tessolin::kx_korvexresfile& results) {
  if (results.isInconsistent()) return "the file is inconsistent: " + results.getInconsistency();
  if (results.isIncomplete()) return "the file is incomplete: " + results.getIncompleteness();
  return {};
}

bool appendQuery(CUploadForm& form, tessolin::kx_korvexresfile& results, int query) {
  const std::string text = results.getRepeatSearchString(query) + "\n";
  // The instrument is collected before the write, so a line that collectInstrument turns down
  // never reaches the file.
  if (!form.collectInstrument(text, 0)) return false;
  if (std::fwrite(text.data(), 1, text.size(), form.tempFile) != text.size()) {
    reportSearchMessage(397, __LINE__, __FILE__,
                        tessolin::withSystemReason(form.tempFileName, errno));
    return false;
  }
  return true;
}

}  // namespace

RepeatSettings repeatSettingsFromOptions() {
  const EngineOptions& options = getOptions();
  RepeatSettings settings;
  settings.dataDirectories = {options.interFileRelPath, options.interFileBasePath};
  settings.encryptUrl = options.encryptURL != 0;
  const tessolin::kx_korvexoptions* file = tessolin::getDatFile()->getKorvexOptions();
  settings.cacheDirectory = file->getCacheDirectory();
  // The option's text is searched for the engine's name, so it may name other programs as well.
  settings.useCache = file->getResfileCache().find("nph-korvex.exe") != std::string::npos;
  return settings;
}

std::optional<std::string> confinedPath(const std::string& name,
                                        const std::vector<std::string>& directories) {
  if (name.empty()) return std::nullopt;
  const fs::path file = resolved(name);
  for (const std::string& directory : directories) {
    if (directory.empty()) continue;
    const fs::path root = resolved(directory);
    // Comparing by path component keeps out siblings that share a prefix: for /data, the file
    // /data/a/b.dat gives a/b.dat and is accepted, while /data2/b.dat gives ../data2/b.dat and is
    // refused. The directory itself gives a single dot and is refused too. An empty result means
    // no relative path exists, as between two drives.
    const fs::path relative = file.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") return file.string();
  }
  return std::nullopt;
}

bool appendRepeatedQueries(CUploadForm& form, const RepeatSettings& settings,
                           const tessolin::kx_session* session) {
  tessolin::errorReporter().logger().logFormatted(kTraceRepeatQueries, __FILE__, __LINE__,
                                                  form.intermediateFile);
  if (form.repeatQueries.empty()) return true;
  if (form.intermediateFile.empty()) {
    reportSearchMessage(398, __LINE__, __FILE__);
    return false;
  }
  if (!form.openTempFile("a+b", false)) return false;

  std::string name = form.intermediateFile;
  if (settings.encryptUrl) name = unscrambled(name);
  // What was checked is what is opened: the resolved path.
  const std::optional<std::string> path = confinedPath(name, settings.dataDirectories);
  if (!path) {
    form.closeTempFile();
    reportSearchMessage<std::string, std::string, std::string>(
        12, __LINE__, __FILE__, name, "reading", "the file is not in the data directory");
    return false;
  }
  auto results = std::make_unique<tessolin::kx_korvexresfile>(
      path->c_str(), settings.useCache ? tessolin::kx_korvexresfile::kFlagUseCache : 0,
      settings.cacheDirectory.c_str());
  const bool guarded = session != nullptr && session->isSecurityEnabled();
  // isOk is tested first, so USERID is read only from a file the reader has accepted.
  if (!results->isOk() ||
      (guarded &&
       !mayActForUser(*session, results->getSectionInt(tessolin::kx_korvexresfile::kSecParameters,
                                                       "USERID")))) {
    form.closeTempFile();
    reportSearchMessage<std::string, std::string, std::string>(
        12, __LINE__, __FILE__, name, "reading", guarded ? kNotRepeatable : results->lastText());
    return false;
  }
  // This follows the permission check so that the message does not reveal the state of a file the
  // user may not repeat.
  if (const std::string reason = unrepeatableReason(*results); !reason.empty()) {
    form.closeTempFile();
    reportSearchMessage<std::string, std::string, std::string>(12, __LINE__, __FILE__, name,
                                                               "reading", reason);
    return false;
  }

  bool ok = true;
  // Looking at the first element alone relies on the set being ordered, with -1 ahead of the query
  // numbers; a set of -1 and 3 then has two elements and gives message 534.
  if (*form.repeatQueries.begin() == kAllQueries) {
    if (form.repeatQueries.size() > 1) {
      reportSearchMessage(534, __LINE__, __FILE__);
      ok = false;
    } else {
      const int count = results->getNumQueries();
      for (int query = 1; ok && query <= count; ++query) ok = appendQuery(form, *results, query);
    }
  } else {
    for (const std::int32_t query : form.repeatQueries) {
      if (!appendQuery(form, *results, query)) {
        ok = false;
        break;
      }
    }
  }
  // A copy already refused is only closed; a whole one must reach the disk.
  if (!ok) form.closeTempFile();
  const bool whole = ok && form.finishTempFile();
  // The set is emptied after a failed copy as well as a whole one, so a second call adds nothing;
  // the earlier returns leave it as it was.
  form.repeatQueries.clear();
  return whole;
}

}  // namespace korvex
