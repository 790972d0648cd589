// Multi-keyword string matcher (Aho-Corasick). All keywords go into one
// automaton, which then scans a text once, byte by byte, and reports every
// keyword that ends at each position, overlapping occurrences included.
// Bytes are compared exactly: no case folding and no word-boundary test.
//
// Used to find the library peptides in the proteins of a sequence database.
// Insert every keyword before the first find_all: the failure links are built
// then, and keywords added later would have none. The first find_all changes
// the automaton, so it must not run concurrently with another call.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace aho_corasick {

// One node of the automaton: the prefix of length `depth` that leads to it.
class state {
 public:
  using ptr = std::shared_ptr<state>;

  // A root state (depth 0, root pointer to itself).
  state();
  // A non-root state of the given depth.
  explicit state(std::size_t depth);

  state(const state&) = delete;
  state& operator=(const state&) = delete;

  // The child for `character`, created with depth + 1 when there is none.
  state* add_child(unsigned char character);
  // The child for `character`, or null when there is none; the root answers
  // itself instead of null when `strict` is false.
  state* child(unsigned char character, bool strict) const;

  std::size_t depth() const { return m_depth; }
  bool isRoot() const { return m_root != nullptr; }
  state* failure() const { return m_failure; }
  void setFailure(state* failure) { m_failure = failure; }
  const std::map<unsigned char, ptr>& transitions() const { return m_transitions; }
  // Keywords ending here; once the failure links are built, also those of every
  // state on the failure chain. Ascending byte order.
  const std::set<std::string>& keywords() const { return m_keywords; }
  void addKeyword(const std::string& keyword) { m_keywords.insert(keyword); }
  void addKeywords(const std::set<std::string>& keywords);

 private:
  std::size_t m_depth;
  state* m_root;  // this state for the root, null otherwise
  // Children are owned by their parent, so the whole automaton goes with the root.
  std::map<unsigned char, ptr> m_transitions;
  state* m_failure = nullptr;  // not owned; null until built, always null in the root
  std::set<std::string> m_keywords;
};

// One match: 0-based positions of the first and last byte of `keyword` in the
// scanned text.
struct emit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string keyword;

  bool operator==(const emit&) const = default;
};

class automaton {
 public:
  automaton();

  // Adds a keyword; an empty keyword is ignored.
  void add_keyword(std::string_view keyword);
  // Every occurrence of every keyword in `text`, ordered by end position and,
  // for equal ends, by ascending byte order of the keyword. Builds the failure
  // links on its first call.
  std::vector<emit> find_all(std::string_view text);
  // Builds the failure links breadth first and merges the keyword sets along them.
  void build_failure_links();
  // Appends one emit per keyword of `node`, all ending at `position`.
  static void collect_matches(std::size_t position, const state& node, std::vector<emit>& out);

  bool failureLinksBuilt() const { return m_failureLinksBuilt; }

 private:
  state::ptr m_root;
  bool m_failureLinksBuilt = false;
};

}  // namespace aho_corasick
