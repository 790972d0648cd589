/*
 * Turns a spectrum's precursors and further terms into one query line in a pool buffer. Both
 * writeQueryString forms raise the content flags before they check the masses, then take a buffer,
 * write the precursor terms and let writeQueryTerms add the rest. LineBuilder watches the length
 * and remembers an overrun, so the callers test for it once after a run of appends and hand the
 * buffer back. The running query index moves on only for a line whose terms were completed.
 */
#include "nph_korvex/input/query_line_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/upload_form.h"
#include "tessolin/io/string_helpers.h"

namespace korvex {
namespace {

// Appends to a pool buffer up to a length limit; once an append would pass
// it, nothing more is appended and the line is marked too long.
class LineBuilder {
 public:
  LineBuilder(std::string& line, std::size_t maxLength) : m_line(line), m_max(maxLength) {}

  // A piece goes in whole or not at all. After the first one that does not fit, shorter ones are
  // refused too, so the line never has a gap in its middle.
  void append(std::string_view text) {
    if (m_tooLong) return;
    if (m_line.size() + text.size() > m_max) {
      m_tooLong = true;
      return;
    }
    m_line.append(text);
  }

  __attribute__((format(printf, 2, 3))) void format(const char* pattern, ...) {
    // Output of up to 511 characters is printed once on the stack; for longer output the first
    // call only supplies the length.
    char small[512];
    va_list args;
    va_start(args, pattern);
    const int needed = std::vsnprintf(small, sizeof small, pattern, args);
    va_end(args);
    if (needed < 0) return;
    if (static_cast<std::size_t>(needed) < sizeof small) {
      append(std::string_view(small, static_cast<std::size_t>(needed)));
      return;
    }
    std::string large(static_cast<std::size_t>(needed) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(args, pattern);
    std::vsnprintf(large.data(), large.size(), pattern, args);
    va_end(args);
    large.resize(static_cast<std::size_t>(needed));
    append(large);
  }

  // write appends to the line itself; what passes the limit is taken back.
  template <typename Write>
  void appendWith(const Write& write) {
    if (m_tooLong) return;
    const std::size_t before = m_line.size();
    write(m_line);
    // The text may pass the limit for a moment here; cutting back to the old size keeps the
    // all-or-nothing rule of append.
    if (m_line.size() > m_max) {
      m_line.resize(before);
      m_tooLong = true;
    }
  }

  bool tooLong() const { return m_tooLong; }

 private:
  std::string& m_line;
  std::size_t m_max;
  bool m_tooLong = false;
};

struct RecordedPrecursor {
  double mass;
  double mz;
  double intensity;
  double ionMobility;
  bool hasIonMobility;
  std::string chargeText;
};

// The precursor's masses in range; false when none is left.
bool firstMassInRange(InputContext& context, double mz, const ChargeList& charges,
                      double& firstMass) {
  // The filter keeps masses and charges in step. Only the first surviving mass is written, and the
  // parser works out the masses again from the m/z and charges in FROM.
  std::vector<double> masses;
  std::vector<int> kept;
  chargeList::toMrList(charges, mz, masses, kept, context.monoisotopic());
  removeOutOfRangeMasses(masses, kept, context, true);
  if (masses.empty()) return false;
  firstMass = masses.front();
  return true;
}

// Raised before the query's masses are checked: whether an over-limit
// precursor is handed to the relaunched program, which warns about it, must
// not hang on whether another reading thread met fragment peaks first.
void raiseQueryContentFlags(InputContext& context, const QueryTermInputs& terms) {
  for (const QueryTagText& tag : terms.tags) {
    if (tag.text.empty()) break;
    context.setQueryContentFlag(tag.isEtag ? QueryContentFlag::kEtagQueries
                                           : QueryContentFlag::kTagQueries);
  }
  if (!terms.peaks.empty()) context.setQueryContentFlag(QueryContentFlag::kFragmentPeaks);
}

QueryWriteResult refuse(QueryLinePool& pool) {
  // The buffer taken by the caller is the pool's last, so dropLast gives back that one and the
  // lines before it stay.
  pool.dropLast();
  reportSearchMessage(60, __LINE__, __FILE__, static_cast<int>(pool.maxLineLength()));
  return QueryWriteResult::kRefused;
}

}  // namespace

std::string queryNumberText(double value) {
  // Below 1e15 "%f" needs at most 23 characters: a sign, 15 digits, the point and 6 decimals,
  // which fit the 64 here. 1e308 takes the other path and becomes "1e+308".
  constexpr double kLongestFixed = 1e15;
  std::array<char, 64> text{};
  if (std::fabs(value) < kLongestFixed) {
    const int written = std::snprintf(text.data(), text.size(), "%f", value);
    return std::string(text.data(), static_cast<std::size_t>(written));
  }
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return std::string(text.data(), end);
}

void removeOutOfRangeMasses(std::vector<double>& masses, std::vector<int>& charges,
                            InputContext& context, bool report) {
  const double maximum = getMassLowerLimit(kMaxPeptideMass, context.peptideTolerance(),
                                           context.peptideToleranceUnit());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < masses.size(); ++i) {
    // Survivors move down over the dropped entries, and a charge moves with its mass; if only the
    // second of three masses passes, both lists end with that one entry. kept never exceeds i, so
    // no unread entry is overwritten.
    if (!context.checkPeptideMass(masses[i], kMinPeptideMass, maximum, report)) continue;
    masses[kept] = masses[i];
    if (i < charges.size() && kept < charges.size()) charges[kept] = charges[i];
    ++kept;
  }
  masses.resize(kept);
  if (charges.size() > kept) charges.resize(kept);
}

QueryWriteResult CUploadForm::writeQueryString(InputContext& context,
                                               std::span<const QueryPrecursor> precursors,
                                               const QueryTermInputs& terms, QueryLinePool& pool) {
  pool.rewind();
  raiseQueryContentFlags(context, terms);
  std::vector<RecordedPrecursor> recorded;
  for (const QueryPrecursor& precursor : precursors) {
    if (precursor.charges.empty()) continue;
    double mass = 0.0;
    if (!firstMassInRange(context, precursor.mz, precursor.charges, mass)) continue;
    // The position in recorded becomes the index in the line. If the second of three precursors
    // has no mass in range, the third is written as Mr[1] and FROM[1].
    recorded.push_back({mass, precursor.mz, precursor.intensity, precursor.ionMobility,
                        precursor.hasIonMobility, chargeListToText(precursor.charges)});
  }
  if (recorded.empty()) return QueryWriteResult::kNoMass;

  std::string& line = pool.next();
  LineBuilder out(line, pool.maxLineLength());
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const RecordedPrecursor& p = recorded[i];
    if (i == 0) {
      out.format("%f FROM(%f,%s) ", p.mass, p.mz, p.chargeText.c_str());
    } else {
      out.format("Mr[%zu](%f) FROM[%zu](%f,%s) ", i, p.mass, i, p.mz, p.chargeText.c_str());
    }
  }
  // Unlike the form for one precursor below, an intensity of 0 is written too.
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (i == 0) {
      out.format("INTENSITY(%s) ", queryNumberText(recorded[i].intensity).c_str());
    } else {
      out.format("INTENSITY[%zu](%s) ", i, queryNumberText(recorded[i].intensity).c_str());
    }
  }
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (!recorded[i].hasIonMobility) continue;
    if (i == 0) {
      out.format("ION_MOBILITY(%s) ", queryNumberText(recorded[i].ionMobility).c_str());
    } else {
      out.format("ION_MOBILITY[%zu](%s) ", i, queryNumberText(recorded[i].ionMobility).c_str());
    }
  }
  // An overrun already noted by out must be tested first, because writeQueryTerms checks the
  // length with a LineBuilder of its own that knows nothing of it.
  if (out.tooLong() || !writeQueryTerms(context, terms, line, pool.maxLineLength())) {
    return refuse(pool);
  }
  return QueryWriteResult::kWritten;
}

QueryWriteResult CUploadForm::writeQueryString(InputContext& context, double mz,
                                               const ChargeList& charges, double intensity,
                                               const QueryTermInputs& terms, QueryLinePool& pool,
                                               bool rewindPool) {
  // Without the rewind the new line joins those already in the pool, so a caller can collect the
  // lines of several calls.
  if (rewindPool) pool.rewind();
  if (charges.empty()) return QueryWriteResult::kNoMass;
  raiseQueryContentFlags(context, terms);
  double mass = 0.0;
  if (!firstMassInRange(context, mz, charges, mass)) return QueryWriteResult::kNoMass;

  std::string& line = pool.next();
  LineBuilder out(line, pool.maxLineLength());
  out.format("%f FROM(%f,%s) ", mass, mz, chargeListToText(charges).c_str());
  if (intensity > 0) out.format("INTENSITY(%s) ", queryNumberText(intensity).c_str());
  if (out.tooLong() || !writeQueryTerms(context, terms, line, pool.maxLineLength())) {
    return refuse(pool);
  }
  return QueryWriteResult::kWritten;
}

bool CUploadForm::writeQueryTerms(InputContext& context, const QueryTermInputs& terms,
                                  std::string& line, std::size_t maxLength) {
  const std::size_t start = line.size();
  LineBuilder out(line, maxLength);
  if (terms.peptideTolerance != context.peptideTolerance() ||
      terms.peptideToleranceUnit != context.peptideToleranceUnit()) {
    out.format("peptol(%f,%s) ", terms.peptideTolerance,
               toleranceUnitName(terms.peptideToleranceUnit));
  }
  for (const std::string& seq : terms.seqs) {
    if (seq.empty()) break;
    out.append("seq(");
    out.append(seq);
    out.append(") ");
  }
  for (const QueryTagText& tag : terms.tags) {
    if (tag.text.empty()) break;
    out.append(tag.isEtag ? "etag(" : "tag(");
    out.append(tag.text);
    out.append(") ");
  }
  if (!terms.comp.empty()) {
    out.append("comp(");
    out.append(terms.comp);
    out.append(") ");
  }
  if (!terms.itMods.empty()) {
    out.append("IT_MODS(");
    for (std::size_t i = 0; i < terms.itMods.size(); ++i) {
      if (i > 0) out.append(",");
      // Each name is encoded by itself, so the commas between names stay plain separators.
      out.append(tessolin::urlEncode(terms.itMods[i]));
    }
    out.append(") ");
  }
  if (!terms.instrument.empty()) {
    out.append("INSTRUMENT(");
    out.append(tessolin::urlEncode(terms.instrument));
    out.append(") ");
  }
  if (!terms.peaks.empty()) {
    std::size_t count = terms.peaks.size();
    if (count > kMaxQueryPeaks) {
      reportSearchMessage(31, __LINE__, __FILE__, static_cast<int>(kMaxQueryPeaks),
                          terms.lineNumber);
      // The peaks past the first 10000 are left out with message 31; this shortens the list and
      // does not refuse the line.
      count = kMaxQueryPeaks;
    }
    out.append("IONS(");
    // Each peak as "%.6f:%.6g:%d" writes it, without a format parsed per peak.
    out.appendWith([&terms, count](std::string& text) {
      for (std::size_t i = 0; i < count; ++i) {
        const PeakRecord& peak = terms.peaks[i];
        if (i > 0) text += ',';
        tessolin::appendPrintfNumber(text, peak.mz, std::chars_format::fixed, 6);
        text += ':';
        tessolin::appendPrintfNumber(text, peak.intensity, std::chars_format::general, 6);
        text += ':';
        char charge[8];
        text.append(
            charge,
            std::to_chars(charge, charge + sizeof charge, static_cast<int>(peak.charge)).ptr);
      }
    });
    out.append(") ");
  }
  if (terms.parameters != nullptr) out.append(terms.parameters->toQueryText());
  if (terms.queryIndex != nullptr && *terms.queryIndex != -1) {
    out.format("INDEX(%d) ", *terms.queryIndex);
  }
  if (out.tooLong()) {
    // Only the terms added here are taken back; the precursor terms before start are the caller's
    // to discard.
    line.resize(start);
    return false;
  }
  // Counting on only after success keeps a refused line from using up an index.
  if (terms.queryIndex != nullptr && *terms.queryIndex != -1) ++*terms.queryIndex;
  return true;
}

}  // namespace korvex
