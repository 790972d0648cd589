// The pieces of a multipart form body that the upload form tests send:
// boundary "xyzzy", CRLF line ends.
#pragma once

#include <string>

namespace korvex::test {

inline const std::string kFormContentType = "multipart/form-data; boundary=xyzzy";
inline const std::string kFormEnd = "--xyzzy--\r\n";

inline std::string formField(const std::string& name, const std::string& value) {
  return "--xyzzy\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
         "\r\n";
}

}  // namespace korvex::test
