// Interprets the key lines of korvex.dat's Cluster section into a
// kx_clusterparams. A value out of its range is replaced by the key's
// default with a warning naming the configuration file and the line; a line
// that cannot be used at all is reported and changes nothing. Reading the
// section's lines, "@include" files among them, is the section loop's job.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kxparser/configfiles/korvexdat/kx_clusterparams.h"

namespace tessolin {

class kx_errs;

class kx_clusterreader {
 public:
  // Longest first word kept as a value.
  static constexpr std::size_t kMaxWordLength = 255;

  // errors and params must outlive the reader; path names the file in messages.
  kx_clusterreader(kx_errs& errors, std::string path, kx_clusterparams& params);

  // One line of the section: trailing blanks removed, neither a comment nor
  // blank. Lines with no known key are ignored.
  void readLine(const std::string& line);
  // Reports line as an invalid Cluster entry.
  void reportInvalid(const std::string& line);

 private:
  struct Key {
    std::string_view name;
    // A line that begins with this does not belong to the key.
    std::string_view unless;
    void (kx_clusterreader::*read)(const std::string& line, const Key& key);
    void (kx_clusterparams::*setText)(std::string);
    void (kx_clusterparams::*setNumber)(int);
    // Accepted numbers and the value that replaces any other.
    int lowest;
    int highest;
    int replacement;
  };
  static std::span<const Key> keys();

  void readEnabled(const std::string& line, const Key& key);
  void readMasterComputerName(const std::string& line, const Key& key);
  void readDefaultNodeOS(const std::string& line, const Key& key);
  void readSubClusterSet(const std::string& line, const Key& key);
  void readWord(const std::string& line, const Key& key);
  void readNumber(const std::string& line, const Key& key);

  kx_errs& m_errors;
  std::string m_path;
  kx_clusterparams& m_params;
};

}  // namespace tessolin
