// Taxonomy choices: named sets of taxa ("mammals", "all but viruses") that a
// search may be restricted to, defined in the text file ../config/taxonomy:
//
//   # comment
//   Title: Mammals
//   Include: 40674
//   Exclude: 9606, 10090
//   *
//
// Two readers: readTaxonomyConfigFile, the engine's lenient one (unknown
// lines and lines outside a definition are ignored), which feeds the
// taxonomy index; and kx_taxonomychoices, the parser library's strict one,
// which keeps comments for writing the file back and stops at the first
// structural error with a message in its error list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/common/kx_customproperty.h"
#include "kxparser/common/kx_errs.h"

namespace tessolin {

class kx_remotefetcher;

inline constexpr const char* kTaxonomyChoiceFile = "../config/taxonomy";

class TaxonomyChoice {
 public:
  static constexpr std::size_t kMaxTitle = 127;

  std::string title;
  std::vector<std::int32_t> includeIds;
  std::vector<std::int32_t> excludeIds;

  int includeCount() const { return static_cast<int>(includeIds.size()); }
  int excludeCount() const { return static_cast<int>(excludeIds.size()); }
  // Same ids in the same order (the title does not count).
  bool sameIds(const TaxonomyChoice& other) const {
    return includeIds == other.includeIds && excludeIds == other.excludeIds;
  }
};

struct TaxonomyChoiceList {
  static constexpr int kMaxChoices = 256;
  std::vector<TaxonomyChoice> choices;
  int count() const { return static_cast<int>(choices.size()); }
};

// Fills list from path, reading every line whole. With strip, leading
// spaces, tabs and the characters > - _ | . are dropped from titles. At
// most kMaxChoices definitions are read; titles are cut at kMaxTitle.
// Returns "" when the file was read, else why it cannot be ("cannot read
// PATH: it is a FIFO"), the list then empty.
std::string readTaxonomyConfigFile(TaxonomyChoiceList& list, bool strip,
                                   const std::string& path = kTaxonomyChoiceFile);

// One definition as the parser library keeps it: its lines (comments
// included) as properties, its title and its ids.
class kx_taxonomychoice {
 public:
  std::string title;
  std::vector<std::int32_t> includeIds;
  std::vector<std::int32_t> excludeIds;
  kx_customproperty lines;
};

class kx_taxonomychoices : public kx_errs {
 public:
  static constexpr int kMaxLine = 32767;
  static constexpr int kMaxIdText = 63;

  // A fileName starting with "http:" or "https:" is fetched from that
  // search server through fetcher (null: the process's fetcher).
  explicit kx_taxonomychoices(const std::string& fileName = kTaxonomyChoiceFile,
                              kx_remotefetcher* fetcher = nullptr);
  ~kx_taxonomychoices() override;
  kx_taxonomychoices(const kx_taxonomychoices&) = delete;
  kx_taxonomychoices& operator=(const kx_taxonomychoices&) = delete;

  int getNumberOfChoices() const { return static_cast<int>(m_choices.size()); }
  const kx_taxonomychoice* getChoice(int i) const {
    return m_choices[static_cast<std::size_t>(i)].get();
  }
  // The first choice whose title equals title ignoring case; null if none.
  // Both titles are compared as the engine reader keeps them (leading
  // blanks and indent marks, trailing blanks dropped): the search names its
  // choice by the engine reader's title.
  const kx_taxonomychoice* findChoice(const std::string& title) const;
  // The comment lines before choice i.
  const std::vector<std::string>& getCommentsBefore(int i) const {
    return m_commentBlocks[static_cast<std::size_t>(i)];
  }
  const std::vector<std::string>& getTrailingComments() const { return m_trailingComments; }
  const std::string& getFileName() const { return m_fileName; }

 private:
  void parse(kx_remotefetcher* fetcher);

  std::string m_fileName;
  std::vector<std::unique_ptr<kx_taxonomychoice>> m_choices;
  std::vector<std::vector<std::string>> m_commentBlocks;
  std::vector<std::string> m_trailingComments;
};

}  // namespace tessolin
