/*
 * Sends one blocking HTTP request per call and hands back everything received as an HttpAnswer.
 * The public functions each translate their arguments into a RequestBody of borrowed pointers,
 * where null means "leave this out", and perform() turns that into options on a fresh libcurl
 * handle. No connection or cookie is carried from one call to the next. Failures are not thrown:
 * they end up as text in the answer's error field, so callers look there or at the status.
 */
#include "e2e/http_request.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>

namespace korvex::test {
namespace {

// Long enough for a small search to stream its progress page to the end.
constexpr long kTimeoutSeconds = 120;

// Serves both the body and the header lines, which libcurl delivers in pieces, hence the
// appending. Returning any number other than the bytes offered would make libcurl abort the
// transfer.
size_t append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// What a request sends besides its address: a multipart form, or a method
// with a plain body.
struct RequestBody {
  const std::vector<FormPart>* parts = nullptr;
  const char* method = nullptr;
  const std::string* body = nullptr;
  const std::string* contentType = nullptr;
  const std::string* cookie = nullptr;
};

HttpAnswer perform(const std::string& url, const RequestBody& request) {
  const std::vector<FormPart>* parts = request.parts;
  HttpAnswer answer;
  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The wildcard turns proxies off for every host, so a proxy named in the environment cannot
  // catch requests meant for the test's server.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
  if (request.cookie != nullptr && !request.cookie->empty()) {
    curl_easy_setopt(handle, CURLOPT_COOKIE, request.cookie->c_str());
  }

  const std::unique_ptr<curl_mime, void (*)(curl_mime*)> form(
      parts == nullptr ? nullptr : curl_mime_init(handle), curl_mime_free);
  if (parts != nullptr) {
    for (const FormPart& part : *parts) {
      curl_mimepart* field = curl_mime_addpart(form.get());
      curl_mime_name(field, part.name.c_str());
      // The explicit size lets a part contain zero bytes, as an uploaded binary file may.
      curl_mime_data(field, part.value.data(), part.value.size());
      if (!part.fileName.empty()) {
        curl_mime_filename(field, part.fileName.c_str());
        curl_mime_type(field, "application/octet-stream");
      }
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
  }
  const std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
      request.contentType == nullptr
          ? nullptr
          : curl_slist_append(nullptr, ("Content-Type: " + *request.contentType).c_str()),
      curl_slist_free_all);
  if (request.method != nullptr) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method);
    if (request.body != nullptr && !request.body->empty()) {
      // libcurl keeps this pointer without copying, so the body must outlive curl_easy_perform; it
      // does, being the caller's string.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->c_str());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
    }
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  }
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) answer.error = curl_easy_strerror(code);
  // Read after a failure too: a transfer that times out halfway through the body has both an error
  // and a status such as 200.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace

std::string HttpAnswer::header(const std::string& name) const {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    const size_t colon = line.find(':');
    // A status line without a colon gives npos, which never equals the name's length. For
    // "Content-Type: text/html\r" the colon is at 12, first is 14 and last is 22, giving the nine
    // characters "text/html".
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      const size_t first = line.find_first_not_of(' ', colon + 1);
      const size_t last = line.find_last_not_of("\r ");
      return first == std::string::npos || last < first ? std::string()
                                                        : line.substr(first, last - first + 1);
    }
    start = end + 1;
  }
  return {};
}

HttpAnswer httpGet(const std::string& url) { return perform(url, {}); }

HttpAnswer httpPost(const std::string& url, const std::vector<FormPart>& parts,
                    const std::string& cookie) {
  return perform(url, {&parts, nullptr, nullptr, nullptr, &cookie});
}

HttpAnswer httpSend(const std::string& method, const std::string& url, const std::string& body,
                    const std::string& contentType) {
  // With no type given, libcurl adds its own default Content-Type when there is a body.
  return perform(url,
                 {nullptr, method.c_str(), &body, contentType.empty() ? nullptr : &contentType});
}

}  // namespace korvex::test
