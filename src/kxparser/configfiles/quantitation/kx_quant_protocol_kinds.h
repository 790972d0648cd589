// The five kinds of quantitation protocol, each the settings of one child
// of "protocol": "reporter" (reporter ion tolerance), "precursor",
// "multiplex" (fragment ion series and their filters), "replicate"
// (parameters only) and "average" (peptides to average, reference protein).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/quantitation/kx_quant_integration.h"
#include "kxparser/configfiles/quantitation/kx_quant_settings.h"

namespace tessolin {

class kx_quant_reporter : public kx_quant_settings {
 public:
  kx_quant_reporter();
  kx_quant_reporter(const kx_quant_reporter& other) = default;
  ~kx_quant_reporter() override = default;
  std::string getSchemaTypeName() const override { return "kqm:reporterType"; }
};

// Documents of major version 1 may give "all_charge_states" and
// "allow_elution_shift" on the precursor; they belong to the method's
// integration settings. The precursor keeps its own copy of each and an
// expiring reference to those settings: while they are alive the accessors
// work on them (a setter changes both), else on the own copy. The element is
// never written with the two: they are written on "integration".
class kx_quant_precursor : public kx_quant_settings {
 public:
  kx_quant_precursor();
  // Takes the two shared values as its accessors report them, as own
  // copies; the copy has no reference.
  kx_quant_precursor(const kx_quant_precursor& other);
  kx_quant_precursor& operator=(const kx_quant_precursor& other) = delete;
  ~kx_quant_precursor() override = default;
  std::string getSchemaTypeName() const override { return "kqm:precursorType"; }

  // Links the precursor to the method's integration settings. Each shared
  // value the precursor holds is moved onto live settings first.
  void setIntegration(std::weak_ptr<kx_quant_integration> integration);

  bool hasAllChargeStates() const;
  bool getAllChargeStates() const;
  void setAllChargeStates(bool value);
  void clearAllChargeStates();
  bool hasAllowElutionShift() const;
  bool getAllowElutionShift() const;
  void setAllowElutionShift(bool value);
  void clearAllowElutionShift();

 protected:
  // The root's "majorVersion" (required, message 2052) decides whether the
  // two shared values are read.
  bool loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                      const kxparser_internal::kx_XMLElement& element) override;

 private:
  quant_attributes::Values m_shared;
  std::weak_ptr<kx_quant_integration> m_integration;
};

// Fragment ion series ("ion_series" children, written after the attributes).
class kx_quant_multiplex : public kx_quant_settings {
 public:
  kx_quant_multiplex();
  kx_quant_multiplex(const kx_quant_multiplex& other) = default;
  ~kx_quant_multiplex() override = default;
  std::string getSchemaTypeName() const override { return "kqm:multiplexType"; }

  const std::vector<std::string>& getIonSeries() const { return m_ionSeries; }

 protected:
  bool loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                      const kxparser_internal::kx_XMLElement& element) override;
  bool saveOwnContent(kxparser_internal::kx_XMLHelper* helper,
                      const kxparser_internal::kx_XMLElement& element) const override;

 private:
  std::vector<std::string> m_ionSeries;
};

class kx_quant_replicate : public kx_quant_settings {
 public:
  kx_quant_replicate();
  kx_quant_replicate(const kx_quant_replicate& other) = default;
  ~kx_quant_replicate() override = default;
  std::string getSchemaTypeName() const override { return "kqm:replicateType"; }
};

// All but "reference_database" count as present after every read.
class kx_quant_average : public kx_quant_settings {
 public:
  kx_quant_average();
  kx_quant_average(const kx_quant_average& other) = default;
  ~kx_quant_average() override = default;
  std::string getSchemaTypeName() const override { return "kqm:averageType"; }
};

}  // namespace tessolin
