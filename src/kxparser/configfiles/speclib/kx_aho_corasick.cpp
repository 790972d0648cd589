/*
 * Builds a trie of the keywords, links each state to the one for its longest proper suffix that is
 * also in the trie, and walks a text through the result one byte at a time. add_keyword grows the
 * trie, the first find_all calls build_failure_links, and collect_matches turns the keyword set of
 * each state reached into emits. States are owned through the trie, while failure links are plain
 * pointers into it.
 */
#include "kxparser/configfiles/speclib/kx_aho_corasick.h"

#include <deque>

namespace aho_corasick {

state::state() : m_depth(0), m_root(this) {}

state::state(std::size_t depth) : m_depth(depth), m_root(nullptr) {}

state* state::add_child(unsigned char character) {
  ptr& slot = m_transitions[character];
  if (!slot) slot = std::make_shared<state>(m_depth + 1);
  return slot.get();
}

state* state::child(unsigned char character, bool strict) const {
  const auto it = m_transitions.find(character);
  if (it != m_transitions.end()) return it->second.get();
  // The root absorbs a byte it has no child for, which is what ends the fallback loops in
  // build_failure_links and find_all.
  if (!strict && m_root != nullptr) return m_root;
  return nullptr;
}

void state::addKeywords(const std::set<std::string>& keywords) {
  m_keywords.insert(keywords.begin(), keywords.end());
}

automaton::automaton() : m_root(std::make_shared<state>()) {}

void automaton::add_keyword(std::string_view keyword) {
  // An empty keyword would sit in the root and match before every byte.
  if (keyword.empty()) return;
  state* current = m_root.get();
  for (const char c : keyword) current = current->add_child(static_cast<unsigned char>(c));
  current->addKeyword(std::string(keyword));
}

void automaton::build_failure_links() {
  std::deque<state*> queue;
  for (const auto& [character, child] : m_root->transitions()) {
    // A state of depth 1 can only fall back to the root; the loop below needs these links to start
    // its chains.
    child->setFailure(m_root.get());
    queue.push_back(child.get());
  }
  m_failureLinksBuilt = true;

  while (!queue.empty()) {
    state* const current = queue.front();
    queue.pop_front();
    for (const auto& [character, child] : current->transitions()) {
      queue.push_back(child.get());
      // Only the root answers a non-strict child() for every byte, and every
      // failure chain ends there.
      state* fallback = current->failure();
      while (fallback->child(character, false) == nullptr) fallback = fallback->failure();
      state* const target = fallback->child(character, false);
      child->setFailure(target);
      // The target is shallower, so its set already holds its own chain's keywords.
      child->addKeywords(target->keywords());
    }
  }
}

std::vector<emit> automaton::find_all(std::string_view text) {
  if (!m_failureLinksBuilt) build_failure_links();

  std::vector<emit> emits;
  state* current = m_root.get();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    while (current->child(c, false) == nullptr) current = current->failure();
    current = current->child(c, false);
    // With "he" and "she" as keywords and the text "ushers", position 3 reaches the state of
    // "she", whose merged set reports "he" from 2 and "she" from 1.
    collect_matches(i, *current, emits);
  }
  return emits;
}

void automaton::collect_matches(std::size_t position, const state& node, std::vector<emit>& out) {
  for (const std::string& keyword : node.keywords())
    out.push_back(emit{position + 1 - keyword.size(), position, keyword});
}

}  // namespace aho_corasick
