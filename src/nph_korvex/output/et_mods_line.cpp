/*
 * Formats the key=value lines for a modification's masses and losses, for substitution, deletion
 * and insertion kinds, and for tag matches. writeEtModsLine lets massView pick the fields that fit
 * the modification's kind, then prints the main line followed by the loss lists through
 * writeLossList. writeTagLines joins the matches with tagItems and prints nothing when none is
 * left. No results are kept between calls.
 */
#include "nph_korvex/output/et_mods_line.h"

#include <algorithm>
#include <vector>

#include "nph_korvex/mods/modification.h"
#include "nph_korvex/output/counted_file.h"
#include "nph_korvex/output/mod_code_chars.h"

namespace korvex {

namespace {

// The pointers borrow from the modification, which must outlive the view. A null list means the
// kind supplies no such losses.
struct EtMassView {
  double delta = 0.0;
  double loss = 0.0;
  const std::vector<double>* losses = nullptr;
  const std::vector<std::int16_t>* masters = nullptr;
  const std::vector<double>* peptideLosses = nullptr;
  const std::vector<double>* requiredLosses = nullptr;
};

EtMassView massView(const CModification& m, const EtModsContext& context) {
  // Any massType other than 1 selects index 0. The mass arrays are read at t for the delta and at
  // 2 + t for the loss.
  const int t = context.massType == 1 ? 1 : 0;
  EtMassView v;
  if (m.kind == CModification::kResidueKind) {
    v.delta = m.deltaMasses[t];
    v.loss = m.deltaMasses[2 + t];
    v.losses = m.isMono ? &m.residueLossMonoD : &m.residueLossAvgD;
    v.masters = &m.residueLossMaster;
    v.peptideLosses = t == 0 ? &m.pepLossMono : &m.pepLossAvg;
    v.requiredLosses = t == 0 ? &m.reqPepLossMono : &m.reqPepLossAvg;
  } else if ((m.kind & CModification::kNTermKinds) != 0) {
    // The terminal mass is scaled by 65536 and includes the plain terminus, which is subtracted:
    // 2818048 / 65536 = 43, less a plain mass of 1, gives a delta of 42.
    v.delta = m.nTermMass / 65536.0 - context.plainNTerm[t];
    v.loss = m.nTermMasses[2 + t];
    v.losses = m.isMono ? &m.nTermLossMonoD : &m.nTermLossAvgD;
    v.masters = &m.nTermLossMaster;
  } else if ((m.kind & CModification::kCTermKinds) != 0) {
    v.delta = m.cTermMass / 65536.0 - context.plainCTerm[t];
    v.loss = m.cTermMasses[2 + t];
    v.losses = m.isMono ? &m.cTermLossMonoD : &m.cTermLossAvgD;
    v.masters = &m.cTermLossMaster;
  }
  return v;
}

bool isMaster(const std::vector<std::int16_t>* masters, std::size_t i) {
  return masters != nullptr && i < masters->size() && (*masters)[i] != 0;
}

// "<key><suffix>=v1,v2\n" for the chosen values; nothing when none is.
template <typename Keep>
void writeLossList(CountedFile& file, const std::string& key, const char* suffix,
                   const std::vector<double>& values, Keep keep) {
  bool any = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!keep(i)) continue;
    // The key waits for the first kept value, so an empty selection leaves no trace; the line is
    // counted only with its final newline.
    if (!any) file.print(0, "%s%s=", key.c_str(), suffix);
    file.print(0, "%s%.*f", any ? "," : "", 6, values[i]);
    any = true;
  }
  if (any) file.print(1, "\n");
}

}  // namespace

void writeEtModsLine(CountedFile& file, const EtModsContext& context,
                     std::span<const CModification* const> list, const std::string& key, int i,
                     int lossChoice) {
  if (!context.enabled || i < 0 || i >= static_cast<int>(list.size()) || list[i] == nullptr) {
    return;
  }
  const CModification& m = *list[i];
  EtMassView v = massView(m, context);
  static const std::vector<double> kNone;
  const std::vector<double>& losses = v.losses != nullptr ? *v.losses : kNone;
  // A choice of 0 or one outside the list keeps the loss that massView found.
  if (lossChoice > 0 && lossChoice < static_cast<int>(losses.size())) v.loss = losses[lossChoice];
  file.print(1, "%s=%.*f,%.*f,%s\n", key.c_str(), 6, v.delta, 6, v.loss, m.title.c_str());
  if (losses.size() > 1) {
    // The chosen loss is already on the main line, so the master list omits it. Losses {0, 98, 80}
    // with masters {1, 1, 0} and choice 1 print 98 on the main line, 0 under "_master" and 80
    // under "_slave".
    const auto chosen = static_cast<std::size_t>(lossChoice);
    writeLossList(file, key, "_master", losses,
                  [&](std::size_t k) { return isMaster(v.masters, k) && k != chosen; });
    writeLossList(file, key, "_slave", losses,
                  [&](std::size_t k) { return !isMaster(v.masters, k); });
  }
  auto all = [](std::size_t) { return true; };
  if (v.peptideLosses != nullptr) writeLossList(file, key, "_pep", *v.peptideLosses, all);
  if (v.requiredLosses != nullptr) writeLossList(file, key, "_reqpep", *v.requiredLosses, all);
}

void writeVariantEtModsLine(CountedFile& file, const std::string& key, int frameKind) {
  static constexpr const char* kKinds[] = {"NA_SUBSTITUTION", "NA_DELETION", "NA_INSERTION"};
  const char* kind = frameKind >= 0 && frameKind <= 2 ? kKinds[frameKind] : "NA_UNKNOWN";
  file.print(1, "%s=%f,%f,%s\n", key.c_str(), 0.0, 0.0, kind);
}

std::string tagItems(const OutfileTagMatch& tags, int tagCount, std::span<const int> seriesTable) {
  std::string text;
  const int count = std::min<int>(tagCount, static_cast<int>(tags.tags.size()));
  for (int t = 0; t < count; ++t) {
    const OutfileTagMatch::Tag& tag = tags.tags[t];
    // A negative first residue marks a tag without a match. It is skipped but keeps its number, so
    // the items can read 1, 3.
    if (tag.firstResidue < 0) continue;
    const int series = tag.seriesCode >= 0 && tag.seriesCode < static_cast<int>(seriesTable.size())
                           ? seriesTable[tag.seriesCode]
                           : 0;
    if (!text.empty()) text += ',';
    // Tag and residue indexes become 1-based: t = 1 with residues 3 to 6 and series 2 gives
    // "2:4:7:2". A series code outside the table gives 0.
    text += std::to_string(t + 1) + ':' + std::to_string(tag.firstResidue + 1) + ':' +
            std::to_string(tag.lastResidue + 1) + ':' + std::to_string(series);
  }
  return text;
}

void writeTagLines(CountedFile& file, const std::string& prefix, const OutfileTagMatch& tags,
                   unsigned queryFlags, int tagCount, std::span<const int> seriesTable) {
  if ((queryFlags & OutfileQueryMatches::kTagQueries) == 0 || tagCount <= 0) return;
  const std::string items = tagItems(tags, tagCount, seriesTable);
  if (items.empty()) return;
  file.print(1, "%s_tag=%s\n", prefix.c_str(), items.c_str());
  if ((queryFlags & OutfileQueryMatches::kErrorTolerantTags) != 0) {
    file.print(1, "%s_drange=%d,%d\n", prefix.c_str(), tags.siteFrom + 1, tags.siteTo + 1);
  }
}

}  // namespace korvex
