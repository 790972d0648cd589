#include "nph_korvex/input/data_url_part.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/security/kx_security_task_catalogue.h"
#include "kxparser/security/kx_session.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "platform/extended_regex.h"
#include "platform/regular_file.h"
#include "tessolin/io/http_upload_stream.h"

namespace korvex {

namespace {

constexpr int kPermittedSchemesTask = tessolin::kTaskDataUrlSchemes;
constexpr int kDownloadLimitTask = tessolin::kTaskDataUrlSizeLimit;
// Basic and extended syntax read this pattern alike.
constexpr const char* kCredentialsPattern = "://[^/]*:[^/]*@";

// The first integer value of the session's task 55, -1 without one.
int downloadLimit(const tessolin::kx_session* session) {
  if (session == nullptr) return -1;
  const tessolin::kx_security_task task =
      session->getPermittedTasks().getTaskFromID(kDownloadLimitTask);
  if (task.getID() == -1) return -1;
  const std::vector<int> values = task.getIntValues();
  return values.empty() ? -1 : values.front();
}

// A scheme is case-insensitive ("HTTP:" is "http:"), and so is the list of
// those a user may name.
bool schemePermitted(const tessolin::kx_session& session, const std::string& scheme) {
  return session.isPermittedTaskValueIgnoringCase(kPermittedSchemesTask, scheme);
}

constexpr const char* kFetchedSchemes[] = {"http", "https", "ftp", "ftps"};
// Every failure but an HTTP status reads alike: which addresses and ports
// answer is nobody's business.
constexpr const char* kUnreachable = "the data could not be fetched from that address";

// The schemes a redirect may lead to: with security on, those the user may
// name; otherwise every one fetched.
std::string redirectSchemes(const tessolin::kx_session* session) {
  std::string schemes;
  for (const char* scheme : kFetchedSchemes) {
    if (session != nullptr && session->isSecurityEnabled() && !schemePermitted(*session, scheme)) {
      continue;
    }
    schemes += (schemes.empty() ? "" : ",") + std::string(scheme);
  }
  return schemes;
}

// The words of a list separated by commas or blanks.
std::vector<std::string> listedWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// What the message says of a failed download: never the server's own words
// (an internal page's first line would reach the user), only its status.
std::string failureText(const tessolin::kx_http_status& status) {
  if (status.getKind() == tessolin::kx_http_status::kHttpStatus) {
    return "the server answered with HTTP status " + std::to_string(status.getHttpStatus());
  }
  // A server that answered and then was too slow: what it was slow at,
  // naming it, which tells nothing the answer had not told.
  if (status.isDeadlineMissed()) return status.getText();
  return kUnreachable;
}

void replaceAll(std::string& text, const std::string& secret, const std::string& shown) {
  if (secret.empty() || secret == shown) return;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + shown.size())) {
    text.replace(at, secret.size(), shown);
  }
}

// The part's value: the text up to the next boundary without trailing line
// ends and blanks. The stream stays where it is.
std::string partValue(const CUploadForm& form) {
  const tessolin::CBaseUploadStream& stream = *form.stream;
  const char* start = stream.uploadBuffer.get() + stream.cursor;
  const char* end = std::strstr(start, form.boundary.c_str());
  if (end == nullptr) end = stream.uploadBuffer.get() + stream.dataEnd;
  std::string value(start, static_cast<std::size_t>(end - start));
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
    value.pop_back();
  }
  return value;
}

// Lends the download to the form's part steps, which read form.stream.
class BorrowedStream {
 public:
  BorrowedStream(CUploadForm& form, tessolin::CBaseUploadStream* stream)
      : m_form(form), m_saved(form.stream), m_savedOwns(form.ownsStream) {
    m_form.stream = stream;
    m_form.ownsStream = false;
  }
  ~BorrowedStream() {
    m_form.stream = m_saved;
    m_form.ownsStream = m_savedOwns;
  }
  BorrowedStream(const BorrowedStream&) = delete;
  BorrowedStream& operator=(const BorrowedStream&) = delete;

 private:
  CUploadForm& m_form;
  tessolin::CBaseUploadStream* m_saved;
  bool m_savedOwns;
};

// The download's content into the form's temporary file. False after a
// stopping message.
bool copyDownload(CUploadForm& form, tessolin::CHTTPUploadStream& download,
                  const tessolin::kx_session* session, int limit) {
  SearchData& searchData = getSearchData();
  bool copied = true;
  {
    BorrowedStream borrowed(form, &download);
    download.skip(0);
    if (download.cursor < download.dataEnd) {
      std::int32_t count = 0;
      const bool read =
          form.readEmbeddedParameters(searchData.entries, count, form.headerLineCount);
      searchData.entryCount = static_cast<int>(searchData.entries.size());
      if (!read && !download.tooLarge) {
        reportSearchMessage(72, __LINE__, __FILE__);
        return false;
      }
      copied = read && form.copyPartToTemporary(true);
    }
  }
  if (download.tooLarge) {
    const std::string name = session != nullptr ? session->getShownUserName() : std::string();
    const int user = session != nullptr ? session->getUserID() : -1;
    reportSearchMessage<std::string, int, int>(561, __LINE__, __FILE__, name, user, limit);
    return false;
  }
  if (!copied) {
    reportSearchMessage(72, __LINE__, __FILE__);
    return false;
  }
  return true;
}

}  // namespace

std::string hideUrlCredentials(const std::string& url) {
  platform::ExtendedRegex expression;
  std::string error;
  if (!expression.compile(kCredentialsPattern, error)) return url;
  int start = -1;
  int end = -1;
  if (expression.findMatch(url.c_str(), start, end, error) !=
      platform::ExtendedRegex::MatchResult::kMatch) {
    return url;
  }
  // Between "://" and "@": "user:password".
  const std::string credentials =
      url.substr(static_cast<std::size_t>(start) + 3, static_cast<std::size_t>(end - start - 4));
  const std::size_t colon = credentials.find(':');
  if (colon == std::string::npos) return url;
  const std::string password = credentials.substr(colon);
  std::string masked = url;
  masked.replace(masked.find(password), password.size(), ":*");
  return masked;
}

bool replaceInFile(const std::string& path, const std::string& secret, const std::string& shown) {
  if (secret.empty() || secret == shown) return true;
  std::string text;
  {
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) return true;
    korvex::platform::RegularFileInput in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (text.find(secret) == std::string::npos) return true;
  replaceAll(text, secret, shown);
  korvex::platform::RegularFileOutput out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

tessolin::kx_connection_settings connectionSettingsFromOptions() {
  tessolin::kx_connection_settings settings;
  const tessolin::kx_korvexoptions& options = *tessolin::getDatFile()->getKorvexOptions();
  settings.setFromOptions(options);
  settings.setTransferDeadline(options.getTransferTimeout(), options.getTransferMinBytesPerSec());
  settings.refuseInternalAddresses(listedWords(options.getDataUrlInternalHosts()));
  return settings;
}

DataUrlSeen readDataUrlPart(CUploadForm& form, bool& found, bool& stop,
                            tessolin::kx_session* session,
                            const tessolin::kx_connection_settings& settings,
                            const std::function<void(const DataUrlSeen&)>& valueRead) {
  form.skipPartHeaders();
  DataUrlSeen seen;
  seen.url = partValue(form);
  seen.maskedUrl = hideUrlCredentials(seen.url);
  if (valueRead) valueRead(seen);
  SearchData& searchData = getSearchData();
  searchData.entries.push_back({"DATAURL", seen.maskedUrl, false});
  searchData.entryCount = static_cast<int>(searchData.entries.size());

  found = true;
  form.fileSeen = true;
  if (!form.finishTempFile() || !form.openTempFile("w+b", false)) {
    form.failReading(stop);
    return seen;
  }
  form.pendingParameters.clear();
  form.pendingCount = 0;

  if (session != nullptr && session->isSecurityEnabled()) {
    const std::string scheme = tessolin::getUrlScheme(seen.url);
    if (!schemePermitted(*session, scheme)) {
      reportSearchMessage<std::string, int, std::string>(
          560, __LINE__, __FILE__, session->getShownUserName(), session->getUserID(), scheme);
      form.failReading(stop);
      return seen;
    }
  }
  const int limit = downloadLimit(session);

  // A remote user's fetch: internal addresses only where korvex.dat lists
  // them, redirects only to schemes the user may name.
  tessolin::kx_connection_settings guarded = settings;
  if (!guarded.isRefusingInternalAddresses()) guarded.refuseInternalAddresses({});
  guarded.setRedirectSchemes(redirectSchemes(session));

  bool ok = false;
  std::string failure;
  {
    tessolin::CHTTPUploadStream download(
        seen.url, guarded, nullptr, tessolin::CHTTPUploadStream::kDefaultRefillThreshold, limit);
    if (download.lastStatus.isOK() || download.tooLarge) {
      if (!copyDownload(form, download, session, limit)) {
        form.closeTempFile();
        form.failReading(stop);
        return seen;
      }
    }
    ok = download.lastStatus.isOK();
    failure = failureText(download.lastStatus);
  }
  if (!form.finishTempFile()) {
    form.failReading(stop);
    return seen;
  }
  if (!ok) {
    reportSearchMessage<std::string, std::string>(558, __LINE__, __FILE__, seen.maskedUrl, failure);
    form.failReading(stop);
    return seen;
  }
  form.moveToNextBoundary(stop);
  return seen;
}

}  // namespace korvex
