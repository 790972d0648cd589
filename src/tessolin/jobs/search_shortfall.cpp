/*
 * Translates search shortfalls between three forms: bits, the warning words shown to users, and
 * the numbered sentences of a results file. The tables drive the translation in both directions,
 * while one shared, mutex-guarded collector gathers the bits and sentences that a running search
 * notes.
 */
#include "tessolin/jobs/search_shortfall.h"

#include <charconv>
#include <string_view>

namespace tessolin {
namespace {

struct ShortfallName {
  SearchShortfall kind;
  const char* words;
};

// Table order is the order in which the warnings appear.
constexpr ShortfallName kShortfallNames[] = {
    {kShortfallCrosslinkCap,
     "Warning: the crosslink search stopped short (too many intact peptides)"},
    {kShortfallNotRescored, "Warning: not rescored as asked"},
};

// The causes of a shortfall, told after its words.
constexpr ShortfallName kShortfallCauses[] = {
    {kShortfallRescoringConditions, "the search did not meet the rescoring's conditions"},
    {kShortfallRescoringFailed, "the rescoring program failed"},
    {kShortfallRescoringKilled, "the rescoring program was killed"},
    {kShortfallRescoringRefused, "the rescoring's results were refused"},
    {kShortfallRescoringTimedOut, "the rescoring program did not end in time"},
};

// The cause each reason's start tells; a reason that starts with none of
// them is a condition the search missed.
struct ReasonStart {
  SearchShortfall cause;
  std::string_view start;
};

// No start is a prefix of another, so the order of the rows does not affect the match. Three
// different starts share the failed cause.
constexpr ReasonStart kReasonStarts[] = {
    {kShortfallRescoringTimedOut, kRescoringTimedOutReason},
    {kShortfallRescoringKilled, kRescoringKilledReason},
    {kShortfallRescoringFailed, kRescoringNotStartedReason},
    {kShortfallRescoringFailed, kRescoringExitCodeReason},
    {kShortfallRescoringFailed, kRescoringNotRunReason},
    {kShortfallRescoringRefused, kRescoringRefusedReason},
};

}  // namespace

std::string shortfallKey(int n) { return "shortfall" + std::to_string(n); }

int shortfallNumberOf(std::string_view line) {
  constexpr std::string_view kKey = "shortfall";
  if (!line.starts_with(kKey)) return 0;
  int n = 0;
  const char* end = line.data() + line.size();
  const auto [at, error] = std::from_chars(line.data() + kKey.size(), end, n);
  // The end check must come before *at is read. "shortfall12=x" gives 12, while "shortfall=",
  // "shortfall0=", "shortfall-3=" and a number too large for int all give 0.
  return error == std::errc() && at != end && *at == '=' && n > 0 ? n : 0;
}

// Bits 1, 2 and 16 (19) give the crosslink warning, then "; ", then "Warning: not rescored as
// asked: the rescoring program was killed". If several cause bits are set, only the first in table
// order is told; a cause bit without kShortfallNotRescored adds nothing.
std::string shortfallWarnings(std::uint32_t shortfalls) {
  std::string text;
  for (const ShortfallName& name : kShortfallNames) {
    if ((shortfalls & name.kind) == 0) continue;
    if (!text.empty()) text += "; ";
    text += name.words;
    if (name.kind != kShortfallNotRescored) continue;
    for (const ShortfallName& cause : kShortfallCauses) {
      if ((shortfalls & cause.kind) != 0) {
        text += std::string(": ") + cause.words;
        break;
      }
    }
  }
  return text;
}

// A reason beginning "the rescoring program was ended by signal " gives 2 | 16 = 18.
std::uint32_t rescoringShortfallOf(const std::string& sentence) {
  const std::string_view start = kNotRescoredSentenceStart;
  if (!sentence.starts_with(start)) return 0;
  const std::string_view reason = std::string_view(sentence).substr(start.size());
  for (const ReasonStart& cause : kReasonStarts) {
    if (reason.starts_with(cause.start)) return kShortfallNotRescored | cause.cause;
  }
  return kShortfallNotRescored | kShortfallRescoringConditions;
}

std::vector<std::string> shortfallSentences(
    const std::function<std::string(const std::string& key)>& headerValue) {
  std::vector<std::string> sentences;
  // Numbering must have no gaps: the first empty value ends the list, so without "shortfall2" a
  // "shortfall3" is never reached.
  for (int n = 1;; ++n) {
    std::string sentence = headerValue(shortfallKey(n));
    if (sentence.empty()) return sentences;
    sentences.push_back(std::move(sentence));
  }
}

// Test and update share one lock, so two threads noting the same kind cannot both succeed. Any
// common bit counts: after 10 (not rescored, failed), 18 (not rescored, killed) is dropped whole
// and its cause bit is not added.
bool SearchShortfalls::note(std::uint32_t kinds, const std::string& sentence) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if ((m_kinds & kinds) != 0) return false;
  m_kinds |= kinds;
  m_sentences.push_back(sentence);
  return true;
}

std::uint32_t SearchShortfalls::kinds() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_kinds;
}

// Returns a copy, which later notes do not change. kinds() locks separately, so a note may land
// between the two calls.
std::vector<std::string> SearchShortfalls::sentences() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_sentences;
}

// Bits and sentences go together; a kind noted before can then be noted again.
void SearchShortfalls::clear() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_kinds = 0;
  m_sentences.clear();
}

SearchShortfalls& searchShortfalls() {
  // Never destroyed: the results writer may run from static destructors.
  static auto* shortfalls = new SearchShortfalls();
  return *shortfalls;
}

}  // namespace tessolin
