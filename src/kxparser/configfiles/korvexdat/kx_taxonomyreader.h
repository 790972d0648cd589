// Reads the lines of one Taxonomy_<n> section of korvex.dat into a
// kx_taxonomyrules. Each key line sets a value or adds to a list; a bad value
// is reported as a warning naming the configuration file and the line, and
// the value stays as it was. The section loop hands the reader the lines that
// are neither comments nor blank, trailing blanks removed, and calls finish
// at the section's end line.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kxparser/configfiles/korvexdat/kx_taxonomyrules.h"

namespace tessolin {

class kx_errs;

class kx_taxonomyreader {
 public:
  // errors and rules must outlive the reader; path names the file in messages.
  kx_taxonomyreader(kx_errs& errors, std::string path, kx_taxonomyrules& rules);

  void readLine(const std::string& line);
  // Reports a TaxID given together with keys that choose the taxon another way.
  void finish();

  // Reads a rule value that starts at pos: a kind word, "CHOP:" with its
  // flags and a quoted pattern. A good value leaves the rule enabled with its
  // pattern compiled; a bad one is reported and leaves the rule with what
  // was read before the fault.
  bool parseTaxonomyRule(const std::string& line, std::size_t pos, kx_taxonomyrule* rule);
  // The text between the line's first and last double quote; reported and
  // false when the line has fewer than two or the text is too long.
  bool readQuotedValue(const std::string& line, std::string& value);

  // A file list prefix and the kind its entries are stored with.
  struct FilePrefix {
    std::string_view prefix;
    int kind;
  };

 private:
  struct Key {
    std::string_view name;
    void (kx_taxonomyreader::*read)(const std::string& line, const Key& key);
    // Whether the key chooses the taxon in a way that TaxID excludes.
    bool excludedByTaxID;
    // The kind pattern a ...Regex key sets.
    int kind;
  };
  static std::span<const Key> keys();

  void reportInvalid(const std::string& text);
  // The decimal number after the key word, or fallback when there is none.
  static int numberOr(const std::string& line, int fallback);

  void readEnabled(const std::string& line, const Key& key);
  void readIdentifier(const std::string& line, const Key& key);
  void readErrorLevel(const std::string& line, const Key& key);
  void readFromRefFile(const std::string& line, const Key& key);
  void readConcatRefFileLines(const std::string& line, const Key& key);
  void readDescriptionLineSep(const std::string& line, const Key& key);
  void readGencodeFiles(const std::string& line, const Key& key);
  void readTaxID(const std::string& line, const Key& key);
  void readMitochondrialTranslation(const std::string& line, const Key& key);
  void readSrcDatabaseRule(const std::string& line, const Key& key);
  void readDoThisRuleFirst(const std::string& line, const Key& key);
  void readAccFromSpeciesLine(const std::string& line, const Key& key);
  void readSpeciesFiles(const std::string& line, const Key& key);
  void readStrStrFiles(const std::string& line, const Key& key);
  void readNodesFiles(const std::string& line, const Key& key);
  void readLabelledRule(const std::string& line, const Key& key);
  void readDefaultRule(const std::string& line, const Key& key);
  void readStrStrRule(const std::string& line, const Key& key);
  void readNoBreakDescLineIf(const std::string& line, const Key& key);
  void readPrefixRemoves(const std::string& line, const Key& key);
  void readSuffixRemoves(const std::string& line, const Key& key);
  void readQuickRefSearch(const std::string& line, const Key& key);
  void readKindRegex(const std::string& line, const Key& key);

  void readQuotedRule(const std::string& line, kx_parserule& rule);
  // Adds the entries of a file list line until one has a prefix the list
  // does not allow.
  void readFileList(const std::string& line, const Key& key, std::span<const FilePrefix> prefixes,
                    void (kx_taxonomyrules::*add)(const kx_taxonomyfile&));
  // Adds the texts of a text list line, each made by decorate, up to limit
  // entries in the whole list; reaching the limit draws limitMessage.
  template <typename Decorate>
  void readTextList(const std::string& line, const Key& key,
                    int (kx_taxonomyrules::*countOf)() const,
                    void (kx_taxonomyrules::*add)(std::string), int limit, int limitMessage,
                    Decorate decorate);
  // The text after the key and its blanks, less one leading double quote, up
  // to the next double quote.
  static std::string openQuotedText(const std::string& line, const Key& key);

  kx_errs& m_errors;
  std::string m_path;
  kx_taxonomyrules& m_rules;
  bool m_taxIDGiven = false;
  std::optional<std::string> m_firstExcludedLine;
};

}  // namespace tessolin
