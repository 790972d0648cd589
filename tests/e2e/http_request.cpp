#include "e2e/http_request.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>

namespace korvex::test {
namespace {

// Long enough for a small search to stream its progress page to the end.
constexpr long kTimeoutSeconds = 120;

size_t append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

HttpAnswer perform(const std::string& url, const std::vector<FormPart>* parts) {
  HttpAnswer answer;
  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);

  const std::unique_ptr<curl_mime, void (*)(curl_mime*)> form(
      parts == nullptr ? nullptr : curl_mime_init(handle), curl_mime_free);
  if (parts != nullptr) {
    for (const FormPart& part : *parts) {
      curl_mimepart* field = curl_mime_addpart(form.get());
      curl_mime_name(field, part.name.c_str());
      curl_mime_data(field, part.value.data(), part.value.size());
      if (!part.fileName.empty()) {
        curl_mime_filename(field, part.fileName.c_str());
        curl_mime_type(field, "application/octet-stream");
      }
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
  }
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) answer.error = curl_easy_strerror(code);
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

HttpAnswer httpGet(const std::string& url) { return perform(url, nullptr); }

HttpAnswer httpPost(const std::string& url, const std::vector<FormPart>& parts) {
  return perform(url, &parts);
}

}  // namespace korvex::test
