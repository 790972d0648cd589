// A neutral loss of a Unimod specificity: a composition that the modified
// residue may lose in fragmentation ("umod:NeutralLoss") or the precursor may
// lose ("umod:PepNeutralLoss"). One class serves both; the flag is "flag" of
// a NeutralLoss and "required" of a PepNeutralLoss, and which kind an object
// is follows from the list that holds it.
#pragma once

#include <string>

#include "kxparser/configfiles/chemistry/kx_umod_composition.h"

namespace tessolin {

namespace umod_snapshot {
class Reader;
class Writer;
}  // namespace umod_snapshot

class kx_quant_neutralloss;
class kx_quant_pepneutralloss;

class kx_umod_neutralloss : public kx_umod_composition {
 public:
  kx_umod_neutralloss() = default;
  kx_umod_neutralloss(const kx_umod_neutralloss& other) : kx_umod_composition() { copyFrom(other); }
  kx_umod_neutralloss& operator=(const kx_umod_neutralloss& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_umod_neutralloss() override = default;

  std::string getSchemaTypeName() const override { return "umod:NeutralLoss_t"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  void copyFrom(const kx_umod_neutralloss& other);

  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XmlWriter* helper,
                 const kxparser_internal::kx_XMLElement& element) const;
  // The same state as a snapshot's bytes (kx_umod_snapshot_io.h).
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  void loadSnapshot(umod_snapshot::Reader& reader);
  // Passes over that state in reader, building nothing (umod_snapshot::Skimmer).
  static void skipSnapshot(umod_snapshot::Reader& reader);
  bool loadPepNeutralLossFromXml(kxparser_internal::kx_XMLHelper* helper,
                                 const kxparser_internal::kx_XMLElement& element);
  bool savePepNeutralLossToXml(kxparser_internal::kx_XmlWriter* helper,
                               const kxparser_internal::kx_XMLElement& element) const;

  // Become the loss of a quantitation method: its formula with masses summed
  // from unimod's elements, and its flag ("required" of a peptide neutral
  // loss) only when given there. False as setFromQuantComposition.
  bool setFromQuantNeutralLoss(const kx_quant_neutralloss& loss, const kx_umod_configfile& unimod,
                               std::string* missingSymbol = nullptr);
  bool setFromQuantPepNeutralLoss(const kx_quant_pepneutralloss& loss,
                                  const kx_umod_configfile& unimod,
                                  std::string* missingSymbol = nullptr);

  // For a peptide neutral loss: whether it is required.
  bool getFlag() const { return m_flag; }
  void setFlag(bool flag) {
    m_flag = flag;
    m_flagSet = true;
  }
  bool hasFlag() const { return m_flagSet; }
  const std::string& getCode() const { return m_code; }
  const std::string& getPairsWith() const { return m_pairsWith; }
  const std::string& getDescription() const { return m_description; }

 private:
  bool m_flag = false;
  bool m_flagSet = false;
  std::string m_code;
  bool m_codeSet = false;
  std::string m_pairsWith;
  bool m_pairsWithSet = false;
  std::string m_description;
  bool m_descriptionSet = false;

  // Every field of the state, in snapshot order: one list for both ways.
  template <typename Self, typename Archive>
  static void snapshotFields(Self& self, Archive& archive);
};

}  // namespace tessolin
