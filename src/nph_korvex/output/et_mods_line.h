// The error-tolerant modification lines of a match and its tag lines, shared
// by the peptide sections ("q%d_p%d_...") and the summary ("h%d_q%d_...").
//
// writeEtModsLine prints, for modification i of an error-tolerant list:
//   <key>=<delta>,<neutral loss>,<title>
//   <key>_master=...   other master losses (when the list has several)
//   <key>_slave=...    losses that are not masters
//   <key>_pep=...      peptide neutral losses
//   <key>_reqpep=...   required peptide neutral losses
// all masses with 6 decimals.
#pragma once

#include <span>
#include <string>

#include "nph_korvex/output/peptide_records.h"

namespace korvex {

class CModification;
class CountedFile;

struct EtModsContext {
  // A single-pass error-tolerant search or the error-tolerant pass: the
  // lines are written only then.
  bool enabled = false;
  int massType = 0;  // 0 mono, 1 average
  // The plain terminal group masses of the mass component, per mass type.
  double plainNTerm[2] = {0.0, 0.0};
  double plainCTerm[2] = {0.0, 0.0};
};

// i: the modification's index in list; lossChoice: the loss the match used
// (0: the first master loss).
void writeEtModsLine(CountedFile& file, const EtModsContext& context,
                     std::span<const CModification* const> list, const std::string& key, int i,
                     int lossChoice);
// The same line for a nucleic-acid variant (frameKind 0 substitution, 1
// deletion, 2 insertion).
void writeVariantEtModsLine(CountedFile& file, const std::string& key, int frameKind);

// "t:first:last:series" items, separated by ",", for every matched tag of a
// query with tagCount tags; empty when none matched.
std::string tagItems(const OutfileTagMatch& tags, int tagCount, std::span<const int> seriesTable);
// The tag line "<prefix>_tag=" and, when the query has error-tolerant tags,
// "<prefix>_drange=from,to" (prefix e.g. "q1_p1"). Nothing for a query
// that is not a tag query or has no matched tag.
void writeTagLines(CountedFile& file, const std::string& prefix, const OutfileTagMatch& tags,
                   unsigned queryFlags, int tagCount, std::span<const int> seriesTable);

}  // namespace korvex
