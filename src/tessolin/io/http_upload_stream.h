// An upload stream over a file that the search form names by URL, fetched
// with the parser library's HTTP client. With a download limit (maxMegabytes
// not negative) an http or https URL is first asked for its headers, and a
// Content-Length of maxMegabytes MiB or more stops the stream before any
// download; a body that grows past the limit while it is read ends the
// stream there. Either way tooLarge is set for the caller to report.
//
// A client that cannot be set up, a failed HEAD request, a failed start or a
// failed read leave the stream ended, with the client's status in lastStatus
// for the caller to report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kxparser/http/kx_connection_settings.h"
#include "kxparser/http/kx_http_status.h"
#include "tessolin/io/upload_stream.h"

namespace tessolin {

class kx_http_helper;

class CHTTPUploadStream : public CBaseUploadStream {
 public:
  // The engine's look-ahead for the input parser.
  static constexpr std::uint32_t kDefaultRefillThreshold = 300000;

  // Starts the download at once (see above). maxMegabytes < 0: no limit.
  CHTTPUploadStream(const std::string& url, const kx_connection_settings& settings,
                    CBaseUploadStreamEvents* observer, std::uint32_t threshold, int maxMegabytes);
  ~CHTTPUploadStream() override;

  int read(char* destination, int n) override;

  std::unique_ptr<kx_http_helper> httpClient;
  // The status of the client's last call.
  kx_http_status lastStatus;
  // Body bytes fetched but not yet delivered.
  std::string pendingBody;
  int maxMegabytes = -1;
  std::int64_t bytesFetched = 0;
  bool tooLarge = false;

 private:
  // Whether bytes exceed the limit: maxMegabytes < bytes / 1 MiB + 1.
  bool exceedsLimit(std::int64_t bytes) const;
};

// The text before the first ':' of url in lower case; empty without a ':'.
std::string getUrlScheme(const std::string& url);

}  // namespace tessolin
