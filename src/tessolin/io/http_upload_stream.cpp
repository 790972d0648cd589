/*
 * Fetches a document named by URL and hands its body on in pieces of the size asked for. The
 * constructor sets up the client, checks the announced length where a limit applies, and starts
 * the download before the first fill; read then moves bytes from the client through pendingBody to
 * the caller. Both share lastStatus, which stops further reads once it is not OK, and
 * exceedsLimit, which decides tooLarge.
 */
#include "tessolin/io/http_upload_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kxparser/http/kx_http_helper.h"

namespace tessolin {
namespace {

constexpr std::int64_t kMegabyte = 1048576;

}  // namespace

CHTTPUploadStream::CHTTPUploadStream(const std::string& url, const kx_connection_settings& settings,
                                     CBaseUploadStreamEvents* observer, std::uint32_t threshold,
                                     int maxMegabytesAllowed)
    : CBaseUploadStream(observer, false, false, threshold),
      httpClient(std::make_unique<kx_http_helper>(url, settings)),
      maxMegabytes(maxMegabytesAllowed) {
  if (!httpClient->isOk()) {
    lastStatus = kx_http_status::unspecified();
    return;
  }

  const std::string scheme = getUrlScheme(url);
  if (maxMegabytes >= 0 && (scheme == "http" || scheme == "https")) {
    std::string headers;
    lastStatus = httpClient->getHeaders(headers);
    if (!lastStatus.isOK()) return;
    // A server need not announce a length; the count kept in read then enforces the limit alone.
    const std::string length = kx_http_helper::getHeaderValue("Content-Length", headers);
    if (!length.empty() && exceedsLimit(std::strtoll(length.c_str(), nullptr, 10))) {
      tooLarge = true;
      return;
    }
  }

  lastStatus = httpClient->startDownload();
  if (lastStatus.isOK()) {
    resetBuffer();
    endOfInput = false;
    fill();
  }
}

CHTTPUploadStream::~CHTTPUploadStream() {
  if (httpClient) httpClient->close();
}

bool CHTTPUploadStream::exceedsLimit(std::int64_t bytes) const {
  // The division rounds down, so with a limit of 10 a body of 10485759 bytes gives 9 + 1 and
  // passes, while 10485760 gives 10 + 1 and is too large.
  return maxMegabytes < bytes / kMegabyte + 1;
}

int CHTTPUploadStream::read(char* destination, int n) {
  if (n <= 0) return 0;
  if (!lastStatus.isOK()) {
    endOfInput = true;
    return 0;
  }
  if (pendingBody.size() < static_cast<std::size_t>(n)) {
    std::string part;
    lastStatus = httpClient->readData(part, n);
    // What came before a failure is still delivered; nothing more is read.
    if (!lastStatus.isOK()) endOfInput = true;
    pendingBody += part;
    if (maxMegabytes >= 0) {
      bytesFetched += static_cast<std::int64_t>(part.size());
      if (exceedsLimit(bytesFetched)) {
        tooLarge = true;
        endOfInput = true;
      }
    }
  }
  const std::size_t count = std::min(static_cast<std::size_t>(n), pendingBody.size());
  if (count == 0) {
    endOfInput = true;
    return 0;
  }
  std::memcpy(destination, pendingBody.data(), count);
  // Bytes beyond count stay for the next call, which fetches again only when fewer than n are
  // left.
  pendingBody.erase(0, count);
  return static_cast<int>(count);
}

std::string getUrlScheme(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) return std::string();
  std::string scheme = url.substr(0, colon);
  // Only ASCII letters change, whatever the locale.
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

}  // namespace tessolin
