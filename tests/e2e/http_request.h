// HTTP requests to a test's web server through libcurl: a GET, or a POST of a
// multipart form whose parts are fields or uploaded files. The answer keeps
// the status, the raw header lines and the body as the server sent them.
#pragma once

#include <string>
#include <vector>

namespace korvex::test {

struct FormPart {
  std::string name;
  std::string value;     // the field's value, or the file's contents
  std::string fileName;  // set for an uploaded file
};

struct HttpAnswer {
  long status = 0;  // 0 when no answer came
  std::string headers;
  std::string body;
  std::string error;  // libcurl's reason when no answer came

  // The value of the first header line with this name, or "".
  std::string header(const std::string& name) const;
};

HttpAnswer httpGet(const std::string& url);
// cookie, when given, is sent as the request's Cookie header ("name=value").
HttpAnswer httpPost(const std::string& url, const std::vector<FormPart>& parts,
                    const std::string& cookie = "");
// A request of any method with a body of the given type ("" for none).
HttpAnswer httpSend(const std::string& method, const std::string& url, const std::string& body,
                    const std::string& contentType);

}  // namespace korvex::test
