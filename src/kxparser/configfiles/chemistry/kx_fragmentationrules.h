// One instrument of the fragmentation rules file: a title, the set of
// fragmentation rules 1 to 25 it uses (which fragment ion series and charge
// states the fragment-ion scoring considers) and the mass window of internal
// fragments. The instrument keeps its lines as read; switching a rule on or
// off rewrites the rule's line so that the lines always say what is used
// ("8 # b series").
//
// The static rule table gives every rule's short name and description, and
// which rules are main or neutral-loss ion series.
#pragma once

#include <array>
#include <string>

#include "kxparser/common/kx_customproperty.h"

namespace tessolin {

class kx_errs;

class kx_fragmentationrules : public kx_customproperty {
 public:
  static constexpr int kNumberOfRules = 25;
  static constexpr double kDefaultMaxInternalMass = 700.0;

  kx_fragmentationrules();

  // Copying onto itself does nothing.
  void copyFrom(const kx_fragmentationrules& other);
  // Only the line "title:" with an empty value, no rules, no title and the
  // default internal-fragment window (0 to 700 Da).
  void defaultValues();

  const std::string& getTitle() const { return m_title; }
  // Also sets the line "title".
  void setTitle(const std::string& title);

  // False for a number outside 1 .. kNumberOfRules.
  bool isSeriesUsed(int rule) const;
  // Sets the rule's line to "# " and its description, or removes the line.
  // A number outside 1 .. kNumberOfRules is ignored.
  void setSeriesUsed(int rule, bool used);
  bool isCharge1Plus() const { return isSeriesUsed(1); }
  bool isCharge2PlusIf2Plus() const { return isSeriesUsed(2); }
  bool isCharge2PlusIf3Plus() const { return isSeriesUsed(3); }
  void setCharge1Plus(bool used) { setSeriesUsed(1, used); }
  void setCharge2PlusIf2Plus(bool used) { setSeriesUsed(2, used); }
  void setCharge2PlusIf3Plus(bool used) { setSeriesUsed(3, used); }
  // For main series 5, 8 and 13: whether one of its loss series is used.
  bool isLossSeriesUsed(int mainSeriesRule) const;

  // Daltons.
  double getMinInternalMass() const { return m_minInternalMass; }
  double getMaxInternalMass() const { return m_maxInternalMass; }
  void setMinInternalMass(double mass) { m_minInternalMass = mass; }
  void setMaxInternalMass(double mass) { m_maxInternalMass = mass; }

  // Checks that the instrument is usable; every problem is message 0x200 in
  // errors. With fix, the problems that can be repaired are: a loss series
  // without its main series switches the main series on, rules 2 and 3
  // together switch 3 off, a negative or inverted mass window is reset.
  bool validate(kx_errs& errors, bool fix);

  static constexpr int getMinSeriesRule() { return 4; }
  static constexpr int getMaxSeriesRule() { return kNumberOfRules; }
  // Empty for a number outside the table.
  static std::string getSeriesName(int rule);
  // "Invalid series" for a number outside the table.
  static std::string getSeriesDescription(int rule);
  static bool isMainSeries(int rule);
  static bool isLossSeries(int rule);

 private:
  std::string m_title;
  // Index = rule number; index 0 belongs to no rule.
  std::array<unsigned char, kNumberOfRules + 1> m_rules{};
  double m_minInternalMass = 0.0;
  double m_maxInternalMass = kDefaultMaxInternalMass;
};

}  // namespace tessolin
