/*
 * Turns matched fragment ions and a peak list into one SVG string. matchedLabels flattens a
 * fragment table into m/z and text pairs; spectrumSvg joins these to the peaks by exact m/z, so a
 * label must carry the very value of its peak. The scales are settled first, then axis, sticks and
 * labels are appended in that order, because later SVG elements paint over earlier ones. No state
 * outlives a call.
 */
#include "pages/spectrum_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "pages/html_text.h"

namespace korvex::pages {

namespace {

// Sizes are in SVG user units. The margins leave a plot area of 835 by 265: x from 50 to 885, y
// from 25 to 290.
constexpr double kWidth = 900;
constexpr double kHeight = 320;
constexpr double kLeft = 50;
constexpr double kRight = 15;
constexpr double kTop = 25;
constexpr double kBottom = 30;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string tickText(double value, double step) {
  char text[32];
  std::snprintf(text, sizeof text, step >= 1 ? "%.0f" : "%.1f", value);
  return text;
}

// A round step of about a tenth of span for the axis ticks.
double tickStep(double span) {
  // A span of 1000 gives raw 125 and power 100; 1 * 100 is too small, so the step is 200. The span
  // must be above zero for the logarithm.
  const double raw = span / 8;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (raw <= factor * power) return factor * power;
  }
  // Reached when raw lies above 5 * power: a span of 600 gives raw 75 and power 10, hence a step
  // of 100.
  return 10 * power;
}

}  // namespace

std::vector<PeakLabel> matchedLabels(const FragmentTable& table) {
  std::vector<PeakLabel> labels;
  for (const FragmentColumn& column : table.columns) {
    for (std::size_t i = 0; i < column.matchedPeak.size(); ++i) {
      // Zero or less marks an ion without a matched peak.
      if (column.matchedPeak[i] <= 0) continue;
      std::string label = column.label;
      // The ion's number goes between series and charge: at index 4 the column "y++" gives "y5++"
      // and "b" gives "b5".
      const std::size_t plus = label.find("++");
      const std::string base = plus == std::string::npos ? label : label.substr(0, plus);
      labels.push_back({column.matchedPeak[i],
                        base + std::to_string(i + 1) + (plus == std::string::npos ? "" : "++"),
                        column.nTerminal});
    }
  }
  for (const InternalFragment& internal : table.internals) {
    if (internal.matchedPeak > 0) {
      labels.push_back({internal.matchedPeak, internal.label + ":" + internal.residues, false});
    }
  }
  return labels;
}

std::string spectrumSvg(const std::vector<Peak>& peaks, const std::vector<PeakLabel>& labels) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) +
                    "\" height=\"" + number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " +
                    number(kHeight) + "\" role=\"img\" aria-label=\"Spectrum\" font-size=\"10\">";
  if (peaks.empty()) return svg + "<text x=\"20\" y=\"40\">No peaks</text></svg>";
  double low = peaks.front().mz;
  double high = low;
  double tallest = 0;
  for (const Peak& peak : peaks) {
    low = std::min(low, peak.mz);
    high = std::max(high, peak.mz);
    tallest = std::max(tallest, peak.intensity);
  }
  const double step = tickStep(std::max(high - low, 1.0));
  // Widening to whole steps puts the ticks on round values: 203 to 1180 with step 200 becomes 200
  // to 1200.
  low = std::floor(low / step) * step;
  high = std::ceil(high / step) * step;
  // Keeps y() from dividing by zero when no peak has a positive intensity.
  if (tallest <= 0) tallest = 1;
  const double plotWidth = kWidth - kLeft - kRight;
  const double plotHeight = kHeight - kTop - kBottom;
  auto x = [&](double mz) { return kLeft + (mz - low) / (high - low) * plotWidth; };
  // SVG's y grows downwards, so the tallest peak maps to 25 and zero intensity to 290.
  auto y = [&](double intensity) { return kTop + plotHeight * (1 - intensity / tallest); };
  const double base = kTop + plotHeight;

  svg += "<line x1=\"" + number(kLeft) + "\" y1=\"" + number(base) + "\" x2=\"" +
         number(kWidth - kRight) + "\" y2=\"" + number(base) + "\" stroke=\"#000\"/>";
  // Repeated addition gathers rounding error; the extra half step keeps the last tick at high from
  // being lost to it.
  for (double tick = low; tick <= high + step / 2; tick += step) {
    svg += "<line x1=\"" + number(x(tick)) + "\" y1=\"" + number(base) + "\" x2=\"" +
           number(x(tick)) + "\" y2=\"" + number(base + 4) + "\" stroke=\"#000\"/><text x=\"" +
           number(x(tick)) + "\" y=\"" + number(base + 15) + "\" text-anchor=\"middle\">" +
           tickText(tick, step) + "</text>";
  }
  svg += "<text x=\"" + number(kWidth - kRight) + "\" y=\"" + number(kHeight - 2) +
         "\" text-anchor=\"end\">m/z</text>";

  std::map<double, const PeakLabel*> labelOf;
  // Where labels share an m/z the first one wins. The map points into labels, so that vector must
  // stay unchanged while it is in use.
  for (const PeakLabel& label : labels) labelOf.try_emplace(label.mz, &label);
  for (const Peak& peak : peaks) {
    const auto found = labelOf.find(peak.mz);
    const char* colour = found == labelOf.end()     ? "#888"
                         : found->second->nTerminal ? "#1f4fbf"
                                                    : "#c0282d";
    svg += "<line x1=\"" + number(x(peak.mz)) + "\" y1=\"" + number(base) + "\" x2=\"" +
           number(x(peak.mz)) + "\" y2=\"" + number(y(peak.intensity)) + "\" stroke=\"" + colour +
           "\"/>";
  }
  // Labels go on the most intense matched peaks first; one that would
  // overlap a label already placed is left out (its peak keeps its colour).
  struct Placed {
    double x, y;
  };
  std::vector<std::pair<const Peak*, const PeakLabel*>> labelled;
  for (const Peak& peak : peaks) {
    const auto found = labelOf.find(peak.mz);
    if (found != labelOf.end()) labelled.emplace_back(&peak, found->second);
  }
  std::stable_sort(labelled.begin(), labelled.end(), [](const auto& a, const auto& b) {
    return a.first->intensity > b.first->intensity;
  });
  std::vector<Placed> placed;
  for (const auto& [peak, label] : labelled) {
    const Placed at{x(peak->mz), y(peak->intensity) - 3};
    // Allows 6 units per character plus a margin: "y5++" gives 14, so an earlier label less than
    // 28 across and 11 up or down blocks it.
    const double halfWidth = 3.0 * static_cast<double>(label->label.size()) + 2;
    const bool overlaps = std::any_of(placed.begin(), placed.end(), [&](const Placed& other) {
      return std::abs(other.x - at.x) < 2 * halfWidth && std::abs(other.y - at.y) < 11;
    });
    if (overlaps) continue;
    placed.push_back(at);
    // The label is the only text here that comes from the caller, hence the escaping; the rest is
    // formatted numbers and fixed strings.
    svg += "<text x=\"" + number(at.x) + "\" y=\"" + number(at.y) +
           "\" text-anchor=\"middle\" fill=\"" + (label->nTerminal ? "#1f4fbf" : "#c0282d") +
           "\">" + escapeHtml(label->label) + "</text>";
  }
  return svg + "</svg>";
}

}  // namespace korvex::pages
