// Test helper: the XML peak-list readers over the peak-list dispatch of
// the input tests' fixture, with a sandbox whose "cgi" folder sits beside
// the source tree's "html" schemas, and builders for documents
// made in code (Base64 and zlib-compressed number arrays).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nph_korvex/input/peak_list_dispatch_fixture.h"
#include "nph_korvex/input/xml/xml_peak_list_readers.h"
#include "support/test_data.h"

namespace korvex::test {

// The text inside the first "<name>(...)" term of line; "-" when absent.
inline std::string termValue(const std::string& line, const std::string& name) {
  const std::size_t start = line.find(name + "(");
  if (start == std::string::npos) return "-";
  const std::size_t open = start + name.size() + 1;
  return line.substr(open, line.find(')', open) - open);
}

inline std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

inline std::string compressed(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size,
           reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
  out.resize(size);
  return out;
}

// Values as bytes of the given width; little-endian unless bigEndian.
template <typename T>
std::string bytesOf(const std::vector<double>& values, bool bigEndian = false) {
  std::string out;
  for (double value : values) {
    const T typed = static_cast<T>(value);
    char raw[sizeof(T)];
    std::memcpy(raw, &typed, sizeof(T));
    if (bigEndian) std::reverse(raw, raw + sizeof(T));
    out.append(raw, sizeof(T));
  }
  return out;
}

class XmlReaderFixture : public PeakListDispatchFixture {
 protected:
  XmlReaderFixture() {
    std::filesystem::create_directories(dir / "cgi");
    std::filesystem::create_directory_symlink(test::sourceTreePath("html"), dir / "html");
    search.charges = {2, 3};
    input.tolerance = 1.0;
  }

  // Stores content as the uploaded peak list and reads it with format.
  bool read(const std::string& content, int format) {
    search.peakListFormat = format;
    return readWith(content, (dir / "cgi").string());
  }
  bool readWith(const std::string& content, const std::string& cgiDirectory) {
    readers = std::make_unique<XmlPeakListReaders>(context, cgiDirectory);
    PeakListDispatch withXml(form, context, readers.get());
    if (!form.openTempFile("w+b", false)) return false;
    std::fwrite(content.data(), 1, content.size(), form.tempFile);
    return withXml.parsePeakList();
  }

  // The query lines written, one per element.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    const std::string text = written();
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      result.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return result;
  }

  std::vector<int> messageNumbers() const { return recorder.numbers(); }

  std::unique_ptr<XmlPeakListReaders> readers;
};

}  // namespace korvex::test
