/*
 * Formats one crosslinker's masses as numbered key=value lines and counts the lines, leaving out
 * each optional line whose list is empty.
 */
#include "nph_korvex/process/crosslink_lines.h"

#include <cstdio>

namespace korvex {
namespace {

std::string mass(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

std::string joined(const std::vector<double>& masses) {
  std::string text;
  for (const double value : masses) text += (text.empty() ? "" : ",") + mass(value);
  return text;
}

}  // namespace

std::pair<std::string, int> crosslinkerLines(int number, const CrosslinkerMasses& crosslinker) {
  const std::string n = std::to_string(number);
  std::string lines = "delta" + n + "=" + mass(crosslinker.delta) + "," + crosslinker.name + "\n";
  // The first loss has its own line even when there are none, as 0.000000, so the count starts at
  // 2.
  lines += "NeutralLoss" + n + "=" +
           mass(crosslinker.losses.empty() ? 0.0 : crosslinker.losses.front()) + "\n";
  int count = 2;

  std::vector<double> master;
  std::vector<double> slave;
  // Starts at 1 because losses[0] is already written above. A loss beyond the end of masterLoss
  // counts as slave: with three losses and masterLoss {false, true}, losses[1] goes to master and
  // losses[2] to slave.
  for (std::size_t i = 1; i < crosslinker.losses.size(); ++i) {
    const bool isMaster = i < crosslinker.masterLoss.size() && crosslinker.masterLoss[i];
    (isMaster ? master : slave).push_back(crosslinker.losses[i]);
  }
  const std::pair<const char*, const std::vector<double>*> optional[] = {
      {"_master=", &master}, {"_slave=", &slave}};
  for (const auto& [suffix, masses] : optional) {
    if (masses->empty()) continue;
    lines += "NeutralLoss" + n + suffix + joined(*masses) + "\n";
    ++count;
  }
  if (!crosslinker.requiredPeptideLosses.empty()) {
    lines += "ReqPepNeutralLoss" + n + "=" + joined(crosslinker.requiredPeptideLosses) + "\n";
    ++count;
  }
  if (!crosslinker.peptideLosses.empty()) {
    lines += "PepNeutralLoss" + n + "=" + joined(crosslinker.peptideLosses) + "\n";
    ++count;
  }
  return {lines, count};
}

}  // namespace korvex
