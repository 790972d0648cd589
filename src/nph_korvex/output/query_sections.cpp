/*
 * Formats one query's section into a QuerySectionText, appending to the text already there and
 * never clearing it. formatQuerySection writes the lines in a fixed order and hands the peak part
 * to appendPeaks, which sorts a copy of the peaks, writes their statistics and passes them to
 * appendIonLines. The text and its line count must move together: each helper that ends a line
 * also counts it, and pieces of an unfinished line count zero.
 */
#include "nph_korvex/output/query_sections.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "nph_korvex/output/outfile.h"
#include "tessolin/io/string_helpers.h"

namespace korvex {
namespace {

// Declared apart from its definition because GCC does not accept the attribute after the parameter
// list of a definition. The numbers count parameters from 1: the format is the third, its
// arguments start at the fourth.
void appendf(QuerySectionText& out, int lines, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// lines is how many line ends the format writes; the caller states it, nothing here checks it.
void appendf(QuerySectionText& out, int lines, const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass over a long text needs its own copy.
  va_copy(again, args);
  const int size = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // A size of 256 does not fit, since the terminating null needs a byte too: 255 characters is the
  // longest text taken from the small buffer.
  if (size > 0 && static_cast<std::size_t>(size) < sizeof small) {
    out.text.append(small, static_cast<std::size_t>(size));
  } else if (size > 0) {
    const std::size_t at = out.text.size();
    // One byte more than the text, for the null vsnprintf writes; the second resize drops it
    // again.
    out.text.resize(at + static_cast<std::size_t>(size) + 1);
    std::vsnprintf(out.text.data() + at, static_cast<std::size_t>(size) + 1, format, again);
    out.text.resize(at + static_cast<std::size_t>(size));
  }
  va_end(again);
  out.lines += lines;
}

// text on one line: a carriage return or line feed would add a line that
// nobody counts.
void appendOneLine(QuerySectionText& out, std::string_view text) {
  for (const char c : text) out.text += (c == '\r' || c == '\n') ? ' ' : c;
}

void appendLine(QuerySectionText& out, std::string_view key, std::string_view value) {
  out.text += key;
  appendOneLine(out, value);
  out.text += '\n';
  ++out.lines;
}

// Both tables are indexed by the value of QueryPeakSeries, so a new series needs an entry in each.
constexpr const char* kIonsKey[] = {"Ions1=", "Ions2=", "Ions3="};
constexpr const char* kChargeKey[] = {"Ions1_charge=", "Ions2_charge=", "Ions3_charge="};

// The ion lines of the sorted peaks: one line per series present, with the
// lines of the series before it written empty, and a charge line after a
// series whose peaks carry charges.
void appendIonLines(QuerySectionText& out, std::span<const QuerySectionPeak> peaks, int sigFigs) {
  std::string charges;
  bool anyCharge = false;
  int open = -1;  // series of the open line
  bool first = true;
  // Uses open and charges as the finished series left them, so it has to run before either is
  // reset for the next series.
  auto closeLine = [&] {
    out.text += '\n';
    ++out.lines;
    if (anyCharge) appendLine(out, kChargeKey[open], charges);
  };
  for (const QuerySectionPeak& peak : peaks) {
    const int series = static_cast<int>(peak.series);
    if (series != open) {
      // With peaks of series 0 and 2 only, this gives "Ions1=" with its peaks, an empty "Ions2=",
      // then "Ions3=y-" with its peaks.
      if (open >= 0) closeLine();
      // A reader takes the series from the line number: the lines of the
      // series before this one are written even when empty.
      for (int empty = open + 1; empty < series; ++empty) appendLine(out, kIonsKey[empty], "");
      out.text += kIonsKey[series];
      if (series == 1) out.text += "b-";
      if (series == 2) out.text += "y-";
      charges.clear();
      anyCharge = false;
      open = series;
      first = true;
    }
    const char* separator = first ? "" : ",";
    out.text += separator;
    tessolin::appendPrintfNumber(out.text, peak.mass, std::chars_format::fixed, 6);
    if (peak.intensity >= 0.0) {
      out.text += ':';
      tessolin::appendPrintfNumber(out.text, peak.intensity, std::chars_format::general, sigFigs);
      charges += separator;
      charges += std::to_string(peak.charge);
      // One charge that is not 0 is enough for the whole line: charges 0 and 2 give "0,2", while
      // all zeros give no charge line.
      if (peak.charge != 0) anyCharge = true;
    }
    first = false;
  }
  if (open >= 0) closeLine();
}

void appendPeaks(QuerySectionText& out, int queryNumber, const QuerySectionRecord& record,
                 int sigFigs, QueryPeakStore* store) {
  // The record stays as it is; the copy lives in out, whose capacity is kept from one section to
  // the next.
  std::vector<QuerySectionPeak>& peaks = out.sortedPeaks;
  peaks.assign(record.peaks.begin(), record.peaks.end());
  double massMin = 0.0, massMax = 0.0, intMin = 0.0, intMax = 0.0;
  if (!peaks.empty()) {
    massMin = massMax = peaks.front().mass;
    // Any negative intensity counts as exactly -1, so peaks of 10 and none give int_min=-1 and
    // int_max=10. Without peaks all four values stay 0.
    intMin = intMax = peaks.front().intensity < 0.0 ? -1.0 : peaks.front().intensity;
  }
  for (const QuerySectionPeak& peak : peaks) {
    const double intensity = peak.intensity < 0.0 ? -1.0 : peak.intensity;
    massMin = std::min(massMin, peak.mass);
    massMax = std::max(massMax, peak.mass);
    intMin = std::min(intMin, intensity);
    intMax = std::max(intMax, intensity);
  }
  // Series must come first in the order: appendIonLines opens a new line whenever the series
  // changes.
  std::sort(peaks.begin(), peaks.end(), [](const QuerySectionPeak& a, const QuerySectionPeak& b) {
    if (a.series != b.series) return a.series < b.series;
    if (a.aux != b.aux) return a.aux < b.aux;
    return a.mass < b.mass;
  });
  appendf(out, 1, "mass_min=%.*f\n", 6, massMin);
  appendf(out, 1, "mass_max=%.*f\n", 6, massMax);
  appendf(out, 1, "int_min=%.*g\n", sigFigs, intMin);
  appendf(out, 1, "int_max=%.*g\n", sigFigs, intMax);
  appendf(out, 1, "num_vals=%d\n", static_cast<int>(peaks.size()));
  // The store sees the peaks in written order, through a buffer the next section formatted into
  // out overwrites.
  if (store != nullptr) store->fileQuery(queryNumber, peaks, sigFigs);
  appendf(out, 1, "num_used1=-1\n");
  if (record.ionMobility) appendf(out, 1, "ion_mobility=%.*f\n", 6, *record.ionMobility);
  appendIonLines(out, peaks, sigFigs);
}

}  // namespace

void formatQuerySection(QuerySectionText& out, int queryNumber, const QuerySectionRecord& record,
                        int intensitySigFigs, QueryPeakStore* store) {
  appendf(out, 1, "--%s\n", COutfile::kBoundary);
  // Two lines: the header and the blank line that ends it.
  appendf(out, 2, "Content-Type: application/x-Korvex; name=\"query%d\"\n\n", queryNumber);
  for (const std::string& parameter : record.parameters) {
    if (!parameter.empty()) appendLine(out, "", parameter);
  }
  appendLine(out, "charge=", record.charge);
  if (!record.itMods.empty()) {
    std::string names;
    for (const std::string& name : record.itMods) {
      if (!names.empty()) names += ',';
      names += tessolin::urlEncode(name);
    }
    appendLine(out, "IT_MODS=", names);
  }
  if (record.instrument) {
    const QuerySectionInstrument& instrument = *record.instrument;
    appendLine(out, "INSTRUMENT=", tessolin::urlEncode(instrument.name));
    // An instrument that is not known gets its name line only.
    if (instrument.known) {
      // Rule 1 is written without looking at the flags; with 2 and 5 set the line reads
      // "RULES=1,2,5". The pieces count no line until the line end below.
      out.text += "RULES=1";
      for (int rule = 2; rule <= 25; ++rule) {
        if (instrument.rules[rule]) appendf(out, 0, ",%d", rule);
      }
      appendf(out, 1, "\n");
      appendf(out, 1, "INTERNALS=%.1f,%.1f\n", instrument.minInternalMass,
              instrument.maxInternalMass);
    }
  }
  // Decided by hasPeaks, not by the list: a query with the flag set and no peaks still gets its
  // statistics, with num_vals=0.
  if (record.hasPeaks) appendPeaks(out, queryNumber, record, intensitySigFigs, store);
  for (std::size_t i = 0; i < record.seq.size(); ++i) {
    appendLine(out, "Seq" + std::to_string(i + 1) + "=", record.seq[i]);
  }
  for (std::size_t i = 0; i < record.comp.size(); ++i) {
    appendLine(out, "Comp" + std::to_string(i + 1) + "=", record.comp[i]);
  }
  for (std::size_t i = 0; i < record.tags.size(); ++i) {
    const QuerySectionRecord::Tag& tag = record.tags[i];
    // Numbered from 1, with the kind before the text: a first, error-tolerant tag starts
    // "Tag1=e,".
    appendLine(out, "Tag" + std::to_string(i + 1) + (tag.errorTolerant ? "=e," : "=t,"), tag.text);
  }
  if (record.peptideTolerance) {
    // Counts no line, as appendLine completes it with the unit: 0.5 and "Da" give
    // "PepTol=0.500000,Da".
    appendf(out, 0, "PepTol=%f,", record.peptideTolerance->first);
    appendLine(out, "", record.peptideTolerance->second);
  }
}

}  // namespace korvex
