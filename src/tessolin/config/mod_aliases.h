// Old modification names and the current names they stand for. Names change
// between releases of the modification database, but search forms and saved
// searches still carry the old ones. The engine translates an old name to
// the current one when it reads a search's modifications, remembers which old
// name the search asked for, and translates back when it writes the results,
// so that the results show the names the user chose.
//
// The table comes from the optional text file "../config/mod_aliases", one
// pair a line:
//     # comment
//     old name = new name
//     'old name' = "new name"
// Leading blanks and tabs are skipped; empty lines and lines whose first
// other character is '#' are ignored. A name is quoted with ' or " (up to the
// same quote, which must be there), or unquoted: an old name runs to the first
// '=' and keeps blanks before it, a new name runs to the line end and keeps
// trailing blanks. Blanks and tabs around '=' are skipped. Lines are read in
// pieces of at most 123 characters; a longer line counts as several lines.
// Names compare as byte strings, case-sensitively.
//
// Errors are recorded here, not reported: the caller reports them as engine
// messages with getLastError's number and text. Used from the search
// process's main thread only; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tessolin {

class CModAliases {
 public:
  // The engine messages whose numbers getLastError returns.
  static constexpr std::int32_t kInvalidLine = 503;       // text: the line as read
  static constexpr std::int32_t kTwoOldNamesUsed = 504;   // text: the current name
  static constexpr std::int32_t kDuplicateOldName = 506;  // text: the old name
  // text: the path and why it is not read ("cannot open PATH: it is a
  // directory")
  static constexpr std::int32_t kUnreadableFile = 403;
  static constexpr std::int32_t kNoError = -1;
  // The longest piece of a line read at once; the rest forms the next line.
  static constexpr std::size_t kMaxPieceLength = 123;

  CModAliases() = default;
  virtual ~CModAliases() = default;

  // Adds the file's pairs. A file that is not there is no error (true,
  // nothing added); a path that is no regular file (a FIFO, a device, a
  // folder) or does not open is (kUnreadableFile, false), never read. Stops at the first invalid
  // line (kInvalidLine) or at an old name already known (kDuplicateOldName) and returns false; the
  // pairs read before it stay.
  bool readFile(const std::string& path);

  // When name is a known old name: replaces it with the current name, records
  // which old name was used for it, and returns true. When another old name
  // was recorded for the same current name, records kTwoOldNamesUsed (the
  // translation still happens). Otherwise leaves name alone and returns false.
  bool getCurrentName(std::string& name);

  // When a search asked for the current name by an old one: replaces name
  // with that old name and returns true; otherwise false, name unchanged.
  bool getOldName(std::string& name) const;

  void clearError();
  // False when no error is recorded; otherwise copies it out and returns true.
  bool getLastError(std::int32_t& number, std::string& text) const;

 private:
  // Parses one piece of a line; false when it is invalid.
  bool parseLine(const std::string& line);
  void setError(std::int32_t number, const std::string& text);

  std::map<std::string, std::string> m_aliases;  // old name -> current name
  std::map<std::string, std::string> m_used;     // current name -> old name asked for
  std::int32_t m_errorNumber = kNoError;
  std::string m_errorText;
};

// Where the engine finds the file, relative to its working directory.
inline constexpr const char* kModAliasesFile = "../config/mod_aliases";

// The process's one table, created empty on first use.
CModAliases& getModAliases();

}  // namespace tessolin
