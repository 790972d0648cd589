// The settings groups of a quantitation method and its protocol, each read
// from an element and written back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kxparser/configfiles/quantitation/kx_quant_normalisation.h"
#include "kxparser/configfiles/quantitation/kx_quant_protocol.h"
#include "kxparser/configfiles/quantitation/kx_quant_quality.h"
#include "kxparser/configfiles/quantitation/kx_quant_ratio.h"
#include "quant_document_fixture.h"

namespace tessolin::testing_umod {
namespace {

struct SettingsCase {
  const char* label;
  // Points to one instantiation of the fixture's roundTrip template. All of them share this
  // signature, whatever class they read, so a single table can mix quality, ratio and protocol
  // cases.
  std::string (QuantDocumentTest::*roundTrip)(const std::string&, const std::string&);
  const char* element;
  const char* written;
};

class QuantSettingsRoundTripTest : public QuantDocumentTest,
                                   public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(QuantSettingsRoundTripTest, WritesBackWhatItRead) {
  const SettingsCase& c = GetParam();
  // Default arguments do not apply in a call through a member pointer, so the second argument is
  // spelled out here although the method tests omit it.
  EXPECT_EQ((this->*c.roundTrip)(c.element, "2"), c.written) << m_readErrs.lastText();
}

// Naming each instantiation once keeps the table readable and picks the class under test; the
// element's tag in a case has to suit the class chosen.
constexpr auto kQuality = &QuantDocumentTest::roundTrip<kx_quant_quality>;
constexpr auto kOutliers = &QuantDocumentTest::roundTrip<kx_quant_outliers>;
constexpr auto kNormalisation = &QuantDocumentTest::roundTrip<kx_quant_normalisation>;
constexpr auto kRatio = &QuantDocumentTest::roundTrip<kx_quant_ratio>;
constexpr auto kTerm = &QuantDocumentTest::roundTrip<kx_quant_numerator>;
constexpr auto kProtocol = &QuantDocumentTest::roundTrip<kx_quant_protocol>;

// Some groups write defaults and others do not. A bare quality gains four attributes and a bare
// average also gains four, yet a bare reporter stays bare. In a protocol the kind is chosen by
// precedence and not by position: average comes first in the input, but the reporter is kept. Of
// two reporters the first is read, so the second one's tolerance of 9 is lost. A coefficient is
// kept as text, so 2.50 does not become 2.5, and a protocol without a kind is written as null.
INSTANTIATE_TEST_SUITE_P(
    Groups, QuantSettingsRoundTripTest,
    ::testing::Values(
        SettingsCase{"BareQualityGainsItsFourAlwaysPresentAttributes", kQuality, "<quality/>",
                     "{isolated_precursor_threshold=0.5,total_intensity=false,"
                     "total_intensity_threshold=0,unique_pepseq=false}"},
        SettingsCase{"QualityWritesGivenAttributesFirst", kQuality,
                     "<quality total_intensity='YES' isolated_precursor='true' "
                     "min_precursor_charge='2'><parameter name='p'>v</parameter></quality>",
                     "{isolated_precursor=true,isolated_precursor_threshold=0.5,"
                     "min_precursor_charge=2,total_intensity=true,total_intensity_threshold=0,"
                     "unique_pepseq=false}[parameter{name=p}'v']"},
        SettingsCase{"QualityChargeThatIsNoNumberFailsTheRead", kQuality,
                     "<quality min_precursor_charge='x'/>", "read failed"},
        SettingsCase{"OutliersKeepTheirMethodText", kOutliers, "<outliers method='Auto'/>",
                     "{method=Auto}"},
        SettingsCase{"NormalisationKeepsTheFirstPeptideList", kNormalisation,
                     "<normalisation method='median'><peptides><peptide sequence='AK'/>"
                     "<peptide/></peptides><peptides><peptide sequence='CK'/></peptides>"
                     "<proteins><protein accession='P1'/></proteins></normalisation>",
                     "{method=median}[peptides[peptide{sequence=AK},peptide],"
                     "proteins[protein{accession=P1}]]"},
        SettingsCase{"EmptyPeptideListComesBackEmpty", kNormalisation,
                     "<normalisation><peptides/></normalisation>", "[peptides]"},
        SettingsCase{"NormalisationWithoutListsWritesNone", kNormalisation, "<normalisation/>",
                     ""},
        SettingsCase{"TermWithoutCoefficientWritesNone", kTerm,
                     "<numerator_component name='heavy'>x</numerator_component>",
                     "{name=heavy}'x'"},
        SettingsCase{"TermKeepsItsCoefficientText", kTerm,
                     "<numerator_component coefficient='2.50'/>", "{coefficient=2.50}"},
        SettingsCase{"RatioWritesItsNumeratorsFirst", kRatio,
                     "<report_ratio name='r'><denominator_component name='a'/>"
                     "<numerator_component name='b'/><denominator_component name='c'/>"
                     "</report_ratio>",
                     "{name=r}[numerator_component{name=b},denominator_component{name=a},"
                     "denominator_component{name=c}]"},
        SettingsCase{"EmptyRatioIsAnEmptyElement", kRatio, "<report_ratio/>", ""},
        SettingsCase{"ProtocolWithoutKindIsNull", kProtocol, "<protocol/>", "[null]"},
        SettingsCase{"ReporterWinsOverAverage", kProtocol,
                     "<protocol><average/><reporter reporter_tol='0.02'/></protocol>",
                     "[reporter{reporter_tol=0.02}]"},
        SettingsCase{"FirstOfTwoReportersIsRead", kProtocol,
                     "<protocol><reporter reporter_tol_unit='mmu'/><reporter reporter_tol='9'/>"
                     "</protocol>",
                     "[reporter{reporter_tol_unit=mmu}]"},
        SettingsCase{"BareReporterWritesNoAttribute", kProtocol, "<protocol><reporter/></protocol>",
                     "[reporter]"},
        SettingsCase{"BareAverageGainsItsAlwaysPresentAttributes", kProtocol,
                     "<protocol><average/></protocol>",
                     "[average{num_peptides=3,reference_accession=,reference_amount=0.0,"
                     "selection=unique_sequence}]"},
        SettingsCase{"MultiplexWritesIonSeriesAfterItsAttributes", kProtocol,
                     "<protocol><multiplex min_ion_pairs='2'><ion_series>b</ion_series>"
                     "<ion_series>y</ion_series><ion_series>a</ion_series></multiplex></protocol>",
                     "[multiplex{min_ion_pairs=2}[ion_series'b',ion_series'y',ion_series'a']]"},
        SettingsCase{"ReplicateKeepsItsParameters", kProtocol,
                     "<protocol><replicate><parameter name='n' description='d'/></replicate>"
                     "</protocol>",
                     "[replicate[parameter{description=d,name=n}]]"},
        SettingsCase{"AverageWithBadPeptideCountFailsTheRead", kProtocol,
                     "<protocol><average num_peptides='many'/></protocol>", "read failed"}),
    [](const auto& info) { return std::string(info.param.label); });

// A kind is taken on only once its settings have been read in full. After the failure the type is
// still "null", and asking for the multiplex settings gives a null pointer rather than a
// half-filled object.
TEST_F(QuantDocumentTest, FailedProtocolReadKeepsTheNullKind) {
  kx_quant_protocol protocol;
  EXPECT_FALSE(
      protocol.loadFromXml(&m_reader, parseIn("<protocol><multiplex min_ion_pairs='x'/></protocol>")));
  EXPECT_EQ(protocol.getType(), "null");
  EXPECT_EQ(protocol.getSettings<kx_quant_multiplex>(), nullptr);
}

// Reading a precursor depends on the document's major version, which decides whether its shared
// settings count. The file is written by hand because the root must lack that version, and the
// load then fails with its own error number instead of assuming one.
TEST_F(QuantDocumentTest, PrecursorNeedsTheRootsMajorVersion) {
  korvex::test::writeFile(m_dir / "q.xml", "<quantitation><precursor/></quantitation>");
  ASSERT_TRUE(m_reader.loadFile((m_dir / "q.xml").c_str(), nullptr));
  kx_quant_precursor precursor;
  EXPECT_FALSE(precursor.loadFromXml(
      &m_reader, m_reader.getChildElement(m_reader.getRootElement(), "precursor", 0)));
  EXPECT_EQ(m_readErrs.lastNumber(), 2052);
}

// Follows the two shared settings through their life: held by the precursor after a version 1
// read, handed to the integration once one is set, and gone when that integration is destroyed.
TEST_F(QuantDocumentTest, PrecursorValuesFollowItsIntegrationWhileItLives) {
  kx_quant_precursor precursor;
  ASSERT_TRUE(precursor.loadFromXml(
      &m_reader, parseIn("<precursor all_charge_states='true' allow_elution_shift='1'/>", "1")));
  // No integration is set yet, so the precursor itself must still answer with the value it read.
  EXPECT_TRUE(precursor.getAllChargeStates());

  auto integration = std::make_shared<kx_quant_integration>();
  // Setting the integration passes on both values, so its own defaults of false become true.
  precursor.setIntegration(integration);
  EXPECT_TRUE(integration->getAllChargeStates());
  EXPECT_TRUE(integration->getAllowElutionShift());
  // From here on the setter writes through to the integration, which is what keeps the two from
  // disagreeing.
  precursor.setAllChargeStates(false);
  EXPECT_FALSE(integration->getAllChargeStates());

  // The precursor does not keep the integration alive, so releasing this pointer destroys it. The
  // telling check is allow_elution_shift: it was true a moment ago and now counts as not set, so
  // no old value is left behind in the precursor.
  integration.reset();
  EXPECT_FALSE(precursor.getAllChargeStates());
  EXPECT_FALSE(precursor.hasAllowElutionShift());
  const auto saved = target();
  ASSERT_TRUE(precursor.saveToXml(&m_writer, saved));
  // An empty description means no attributes, children or text were written.
  EXPECT_EQ(describe(saved), "");
}

}  // namespace
}  // namespace tessolin::testing_umod
