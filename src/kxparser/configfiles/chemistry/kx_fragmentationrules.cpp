/*
 * Keeps the numbered fragmentation rules of an instrument, both as flags for lookups and as
 * property lines named by rule number. Fixed tables give each rule its name and description and
 * tie each neutral-loss series to its main series; the static lookups and validate work from them.
 * setSeriesUsed changes flag and line together. validate checks the filled object as a whole and,
 * with fix, also repairs what it can.
 */
#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"

#include <algorithm>
#include <iterator>

#include "kxparser/common/kx_errs.h"

namespace tessolin {
namespace {

constexpr int kFragmentationError = 0x200;

struct RuleRow {
  int rule;
  const char* name;
  const char* description;
};

constexpr RuleRow kRules[] = {
    {1, "1+", "singly charged fragments"},
    {2, "2+ if precursor at least 2+",
     "doubly charged fragments if precursor doubly charged or higher (not internal or immonium)"},
    {3, "2+ if precursor at least 3+",
     "doubly charged fragments if precursor triply charged or higher (not internal or immonium)"},
    {4, "immonium", "immonium"},
    {5, "a", "a series"},
    {6, "a*", "a - NH3 if a significant and fragment includes RKNQ"},
    {7, "a0", "a - H2O if a significant and fragment includes STED"},
    {8, "b", "b series"},
    {9, "b*", "b - NH3 if b significant and fragment includes RKNQ"},
    {10, "b0", "b - H2O if b significant and fragment includes STED"},
    {11, "c", "c series"},
    {12, "x", "x series"},
    {13, "y", "y series"},
    {14, "y*", "y - NH3 if y significant and fragment includes RKNQ"},
    {15, "y0", "y - H2O if y significant and fragment includes STED"},
    {16, "z", "z series"},
    {17, "yb", "internal yb > min internal mass and < max internal mass"},
    {18, "ya", "internal ya > min internal mass and < max internal mass"},
    {19, "y must be significant", "y or y++ must be significant"},
    {20, "y must be highest score", "y or y++ must be highest scoring series"},
    {21, "z+1", "z+1 series"},
    {22, "d", "d and d' series"},
    {23, "v", "v series"},
    {24, "w", "w and w' series"},
    {25, "z+2", "z+2 series"},
};
// findRule takes a row by position, so the rows must stay in rule order without gaps: rule 5 is
// kRules[4]. The assertion checks only the number of rows.
static_assert(std::size(kRules) == kx_fragmentationrules::kNumberOfRules);

// A neutral-loss series, the main series it belongs to, and what validate
// says when the loss series is used alone.
struct LossRow {
  int loss;
  int main;
  const char* missingMain;
};

constexpr LossRow kLossSeries[] = {
    {6, 5, "a - NH3 series being used without specifying a series."},
    {7, 5, "a - H2O series being used without specifying a series."},
    {9, 8, "b - NH3 series being used without specifying b series."},
    {10, 8, "b - H2O series being used without specifying b series."},
    {14, 13, "y - NH3 series being used without specifying y series."},
    {15, 13, "y - H2O series being used without specifying y series."},
};

// The series of which an instrument must use at least one.
constexpr int kRequiredSeries[] = {5, 8, 11, 12, 13, 16, 21, 25};

const RuleRow* findRule(int rule) {
  if (rule < 1 || rule > kx_fragmentationrules::kNumberOfRules) return nullptr;
  return &kRules[rule - 1];
}

}  // namespace

kx_fragmentationrules::kx_fragmentationrules() { defaultValues(); }

void kx_fragmentationrules::copyFrom(const kx_fragmentationrules& other) {
  if (&other == this) return;
  *this = other;
}

void kx_fragmentationrules::defaultValues() {
  clearProperties();
  // The title line is given its colon explicitly, as the default delimiter set next is a blank.
  addProperty("title", "", ":");
  setDefaultDelimiter(" ");
  m_rules.fill(0);
  m_title.clear();
  m_minInternalMass = 0.0;
  m_maxInternalMass = kDefaultMaxInternalMass;
}

void kx_fragmentationrules::setTitle(const std::string& title) {
  m_title = title;
  setValue("title", title.c_str());
}

bool kx_fragmentationrules::isSeriesUsed(int rule) const {
  // The range is tested first, as m_rules is indexed by the rule number itself, not by the number
  // minus 1 as kRules is.
  return findRule(rule) != nullptr && m_rules[static_cast<std::size_t>(rule)] != 0;
}

void kx_fragmentationrules::setSeriesUsed(int rule, bool used) {
  const RuleRow* row = findRule(rule);
  if (row == nullptr) return;
  m_rules[static_cast<std::size_t>(rule)] = used ? 1 : 0;
  const std::string name = std::to_string(rule);
  if (used) {
    // Rule 8 gives a line named "8" with the value "# b series".
    setValue(name.c_str(), (std::string("# ") + row->description).c_str());
  } else {
    removeByName(name.c_str());
  }
}

// For rule 5 this is true when 6 or 7 is used; a series without loss rows, such as 11, gives
// false.
bool kx_fragmentationrules::isLossSeriesUsed(int mainSeriesRule) const {
  return std::any_of(std::begin(kLossSeries), std::end(kLossSeries), [&](const LossRow& row) {
    return row.main == mainSeriesRule && isSeriesUsed(row.loss);
  });
}

// Repaired problems are reported too, so with fix a true result can come with new messages in
// errors. False means that at least one problem remains.
bool kx_fragmentationrules::validate(kx_errs& errors, bool fix) {
  const auto report = [&errors](const char* text) { errors.addMessage(kFragmentationError, text); };
  bool result = true;
  for (const LossRow& row : kLossSeries) {
    // With fix, the first row switches the main series on, so 6 and 7 without 5 give one message;
    // without fix they give two.
    if (!isSeriesUsed(row.loss) || isSeriesUsed(row.main)) continue;
    report(row.missingMain);
    if (fix) {
      setSeriesUsed(row.main, true);
    } else {
      result = false;
    }
  }
  if (isCharge2PlusIf2Plus() && isCharge2PlusIf3Plus()) {
    report("cannot specify that double charged should be with precursor 2+ AND 3+ or higher");
    if (fix) {
      // The 2+ rule is the one kept, as its description already covers precursors of 3+ and
      // higher.
      setCharge2PlusIf3Plus(false);
    } else {
      result = false;
    }
  }
  bool anySeries = false;
  for (int rule = getMinSeriesRule(); rule <= getMaxSeriesRule(); ++rule) {
    anySeries = anySeries || isSeriesUsed(rule);
  }
  if (!anySeries) {
    report("no ion series is specified for the instrument");
    if (!fix) result = false;
  }
  // fix has no effect here, so a missing series gives false in both modes. A main series switched
  // on by the loss loop above counts: rule 9 alone fails, but with fix it brings in 8 and passes
  // this check.
  if (std::none_of(std::begin(kRequiredSeries), std::end(kRequiredSeries),
                   [this](int rule) { return isSeriesUsed(rule); })) {
    report("At least one of the following series must be present: a, b, c, x, y, z, (z+1), (z+2)");
    result = false;
  }
  if (m_title.empty()) {
    report("no title is specified for the instrument");
    if (!fix) result = false;
  }
  if (m_minInternalMass < 0) {
    report("minInternalMass less than zero");
    if (fix) {
      // Done before the comparison with the maximum, which then sees the repaired value: -5 to 700
      // becomes 0 to 700 and passes.
      m_minInternalMass = 0.0;
    } else {
      result = false;
    }
  }
  if (m_minInternalMass > m_maxInternalMass) {
    report("maxInternalMass less than minInternalMass - using defaults");
    if (!fix) return false;
    // Both limits are replaced, not just one: 800 to 700 becomes 0 to the default maximum.
    m_minInternalMass = 0.0;
    m_maxInternalMass = kDefaultMaxInternalMass;
  }
  return result;
}

std::string kx_fragmentationrules::getSeriesName(int rule) {
  const RuleRow* row = findRule(rule);
  return row ? row->name : "";
}

std::string kx_fragmentationrules::getSeriesDescription(int rule) {
  const RuleRow* row = findRule(rule);
  return row ? row->description : "Invalid series";
}

// Leaves out d, v and w (22 to 24) but lets in the loss series between 5 and 16, such as 6;
// isLossSeries tells those apart.
bool kx_fragmentationrules::isMainSeries(int rule) {
  return (rule >= 5 && rule <= 16) || rule == 21 || rule == 25;
}

bool kx_fragmentationrules::isLossSeries(int rule) {
  return std::any_of(std::begin(kLossSeries), std::end(kLossSeries),
                     [rule](const LossRow& row) { return row.loss == rule; });
}

}  // namespace tessolin
