// The stored lines of one section or entry of a line-oriented configuration
// file. Each line is kept as a (name, delimiter, value) triple in file order,
// comments and blank lines included, so that the owner can write the file
// back line for line after changing, adding or removing values: joining name,
// delimiter and value of each triple gives the line as it was read, less its
// leading blanks and tabs. Names compare case-insensitively (ASCII rules).
#pragma once

#include <string>
#include <vector>

namespace tessolin {

class kx_customproperty {
 public:
  kx_customproperty();
  virtual ~kx_customproperty();
  kx_customproperty(const kx_customproperty&) = default;
  kx_customproperty& operator=(const kx_customproperty&) = default;

  // Splits one line of a file into a triple. A line that is empty after its
  // leading blanks and tabs, or that starts with "#", becomes a comment: an
  // empty name and the whole text as value. Otherwise the name ends at the
  // first blank, tab or colon, the delimiter is the whole run of blanks, tabs
  // and colons from there, and the value is the rest. Only trailing CR and LF
  // characters are dropped.
  void addRawLine(const char* line, bool atFront = false);
  void addProperty(const char* name, const char* value, const char* delimiter,
                   bool atFront = false);

  // Sets the value of the first property with this name, or adds one with the
  // default delimiter when there is none.
  void setValue(const char* name, const char* value, bool atFront = false);
  // The same with "1" or "0", and with a number in decimal.
  void setValue(const char* name, bool value, bool atFront = false);
  void setValue(const char* name, unsigned value, bool atFront = false);
  // A named property read without a delimiter gets the default one, so that
  // name and value do not run together when written back.
  void setValueAt(int index, const char* value);
  void setNameAt(int index, const char* name);
  // Turns a commented-out line back into a property: the value of property
  // index, less every leading "#", blank and tab, is split at the first
  // delimiter (the default one when delimiter is null or empty) into name
  // and value. False, and nothing changed, when the delimiter is not found.
  bool uncommentAt(int index, const char* delimiter = nullptr);

  // Index of the first property at or after startIndex with this name; -1 if none.
  int findIndex(const char* name, int startIndex = 0) const;
  // Value of the first property with this name; empty when there is none.
  std::string valueOf(const char* name) const;

  // Indexes must lie in 0 .. propertyCount() - 1.
  std::string nameAt(int index) const;
  std::string valueAt(int index) const;
  std::string delimiterAt(int index) const;
  // The line as it is written back: name, delimiter and value joined.
  std::string lineAt(int index) const;
  int propertyCount() const;

  void removeByName(const char* name);
  // An empty prefix matches every name.
  void removeByPrefix(const char* prefix);

  // A null or empty delimiter sets a single blank.
  void setDefaultDelimiter(const char* delimiter);
  const std::string& defaultDelimiter() const { return m_defaultDelimiter; }
  void setLeadingComments(const std::string& text);
  const std::string& leadingComments() const { return m_leadingComments; }

  // Empties the triples; default delimiter back to a blank, no leading comments.
  void clearProperties();
  void assignFrom(const kx_customproperty& other);

 private:
  void insertTriple(std::string name, std::string value, std::string delimiter, bool atFront);
  template <typename Predicate>
  void removeWhere(Predicate matches);

  std::vector<std::string> m_names;
  std::vector<std::string> m_values;
  std::vector<std::string> m_delimiters;
  std::string m_defaultDelimiter;
  std::string m_leadingComments;
};

}  // namespace tessolin
