/*
 * Reads an MGF file, plain or compressed, into a list of query spectra. LineReader hands out lines
 * without their line ends, and readQuerySpectra keeps one spectrum open between BEGIN IONS and END
 * IONS, filling it from the lines it knows and passing over the rest. A read failure looks like
 * the end of the file to the loop, so it is asked for once the loop has ended.
 */
#include "libsearch/query_spectra.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "kxparser/common/compressed_input.h"

namespace korvex::libsearch {
namespace {

// Reads lines through zlib, which passes plain files through unchanged.
class LineReader {
 public:
  LineReader(const std::string& path, std::string& error)
      : m_file(tessolin::openCompressedInput(path, error)) {}
  bool isOpen() const { return m_file != nullptr; }
  bool next(std::string& line) {
    line.clear();
    char buffer[4096];
    // One call gives at most 4095 characters, so a longer line is put together from several calls
    // until its line break arrives.
    while (gzgets(m_file.get(), buffer, sizeof buffer) != nullptr) {
      line += buffer;
      if (!line.empty() && line.back() == '\n') break;
    }
    // A blank line still holds its line break here, so an empty string can only mean that nothing
    // more was read. The line ends must be stripped after this test.
    if (line.empty()) return false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
  }
  bool failed() {
    int code = Z_OK;
    gzerror(m_file.get(), &code);
    return code != Z_OK && code != Z_STREAM_END;
  }

 private:
  tessolin::CompressedInput m_file;
};

// Two numbers at the start of text; false when the first is missing.
bool readPair(const char* text, double& first, double& second) {
  char* end = nullptr;
  first = std::strtod(text, &end);
  if (end == text) return false;
  const char* rest = end;
  second = std::strtod(rest, &end);
  // The second number is optional: "445.12" alone gives 445.12 and 0.
  if (end == rest) second = 0.0;
  return true;
}

}  // namespace

bool readQuerySpectra(const std::string& path, std::vector<QuerySpectrum>& spectra,
                      std::string& error) {
  LineReader reader(path, error);
  if (!reader.isOpen()) return false;
  std::string line;
  bool inside = false;
  int lineNumber = 0;
  QuerySpectrum spectrum;
  while (reader.next(line)) {
    ++lineNumber;
    // Works on the current line through references, and returns false so the caller can report and
    // leave in one statement.
    const auto bad = [&] {
      error = path + " line " + std::to_string(lineNumber) + ": cannot read \"" + line + "\"";
      return false;
    };
    if (!inside) {
      // Outside a block everything but this exact line is skipped, such as settings at the top of
      // the file.
      if (line == "BEGIN IONS") {
        inside = true;
        // The last spectrum was moved away, and its charge or precursor must not carry over into a
        // block that gives none.
        spectrum = {};
      }
      continue;
    }
    if (line == "END IONS") {
      spectra.push_back(std::move(spectrum));
      inside = false;
    } else if (line.starts_with("PEPMASS=")) {
      double intensity = 0.0;
      // The text after the eight characters of "PEPMASS=" may also hold an intensity, which is
      // read and dropped.
      if (!readPair(line.c_str() + 8, spectrum.precursorMz, intensity)) return bad();
    } else if (line.starts_with("CHARGE=")) {
      // "2+", " 2", "2-"; a list such as "2+ and 3+" keeps its first charge.
      spectrum.charge = std::abs(std::atoi(line.c_str() + 7));
    } else if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) != 0)) {
      // Only a line that starts with a digit counts as a peak, so TITLE= and other settings are
      // passed over.
      SpectrumPeak peak;
      if (!readPair(line.c_str(), peak.mz, peak.intensity)) return bad();
      spectrum.peaks.push_back(peak);
    }
  }
  if (reader.failed()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

}  // namespace korvex::libsearch
