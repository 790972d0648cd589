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
#include "support/number_arrays.h"
#include "support/test_data.h"

namespace korvex::test {

// The text inside the first "<name>(...)" term of line; "-" when absent.
inline std::string termValue(const std::string& line, const std::string& name) {
  const std::size_t start = line.find(name + "(");
  if (start == std::string::npos) return "-";
  const std::size_t open = start + name.size() + 1;
  return line.substr(open, line.find(')', open) - open);
}

inline std::string compressed(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size,
           reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
  out.resize(size);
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
    readers = std::make_unique<XmlPeakListReaders>(cgiDirectory);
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
