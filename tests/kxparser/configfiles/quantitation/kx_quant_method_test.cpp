/*
 * Feeds small method elements to kx_quant_method and checks what its getters return and what it
 * writes back. The table cases go through the fixture's roundTrip, which turns the saved element
 * into one line of text. The other tests load through the fixture's shared reader and then look at
 * defaults, the recorded error number, values moved from precursor to integration, and copies that
 * must outlive or differ from their source. A load has to succeed before its getters or its saved
 * form mean anything, so most loads are asserted.
 */
#include "kxparser/configfiles/quantitation/kx_quant_method.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quant_document_fixture.h"

namespace tessolin::testing_umod {
namespace {

using QuantMethodTest = QuantDocumentTest;

// The written text lists attributes in braces in name order, then children in square brackets,
// with element text in single quotes; a load that fails gives "read failed" instead. The label
// becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
struct MethodCase {
  const char* label;
  const char* element;
  const char* written;
};

class QuantMethodRoundTripTest : public QuantDocumentTest,
                                 public ::testing::WithParamInterface<MethodCase> {};

TEST_P(QuantMethodRoundTripTest, WritesBackWhatItRead) {
  EXPECT_EQ(roundTrip<kx_quant_method>(GetParam().element), GetParam().written)
      << m_readErrs.lastText();
}

// Reading normalises and fills in values, so written often differs from element. The integration
// case gives five attributes and gets thirteen back, because eight defaults such as
// matched_rho=0.7 are written too. By contrast, an absent constrain_search stays absent. In the
// accented name both bytes of the two-byte character are dropped, leaving "Caf au lait". Children
// come out in a fixed order whatever the input order, while the three modifications keep their
// order among themselves.
INSTANTIATE_TEST_SUITE_P(
    Methods, QuantMethodRoundTripTest,
    ::testing::Values(
        MethodCase{"FirstOfTwoCompIsKept", "<method name='m'><comp>A</comp><comp>B</comp></method>",
                   "{name=m}[comp'A']"},
        MethodCase{"AbsentConstrainSearchIsNotWritten", "<method name='m'/>", "{name=m}"},
        MethodCase{"ConstrainSearchNoIsFalse", "<method name='m' constrain_search='No'/>",
                   "{constrain_search=false,name=m}"},
        MethodCase{"ConstrainSearchYesInCapitalsIsTrue", "<method name='m' constrain_search='YES'/>",
                   "{constrain_search=true,name=m}"},
        MethodCase{"MethodWithoutNameWritesAnEmptyName", "<method description='d'/>",
                   "{description=d,name=}"},
        MethodCase{"AccentedBytesLeaveTheName", "<method name='Caf\xC3\xA9 au lait'/>",
                   "{name=Caf au lait}"},
        MethodCase{"UnparsableMinimumOfPeptidesFailsTheRead",
                   "<method name='m' min_num_peptides='x'/>", "read failed"},
        MethodCase{"ChildrenAreWrittenInSchemaOrder",
                   "<method name='m'><protocol><replicate/></protocol><seq>s</seq>"
                   "<exclusion>e</exclusion><component name='c'/>"
                   "<modifications mode='fixed'/><modifications mode='variable'/>"
                   "<modifications mode='exclusive'/></method>",
                   "{name=m}[modifications{mode=fixed},modifications{mode=variable},"
                   "modifications{mode=exclusive},component{name=c},exclusion'e',seq's',"
                   "protocol[replicate]]"},
        // The last four integration attributes survive into a results-file copy.
        MethodCase{"IntegrationKeepsEveryAttribute",
                   "<method name='m'><integration method='trapezium' mass_delta='0.02' "
                   "mass_delta_unit='Da' processing_options='smooth' precursor_range='1-4'/>"
                   "</method>",
                   "{name=m}[integration{all_charge_states=false,all_charge_states_threshold=0.2,"
                   "allow_elution_shift=false,mass_delta=0.02,mass_delta_unit=Da,"
                   "matched_rho=0.7,method=trapezium,precursor_range=1-4,"
                   "processing_options=smooth,simple_ratio=false,xic_max_width=250,"
                   "xic_smoothing=3,xic_threshold=0.1}]"}),
    [](const auto& info) { return std::string(info.param.label); });

// An unset constrain_search reads as true here, although the round trip shows it is not written.
// Absent parts answer with an empty string or a null pointer, and asking an empty list for group 0
// also gives null, so callers must check the pointer.
TEST_F(QuantMethodTest, DefaultsAnswerTheEnginesQuestions) {
  kx_quant_method method;
  ASSERT_TRUE(method.loadFromXml(&m_reader, parseIn("<method name='m'/>")));
  EXPECT_TRUE(method.isConstrainSearch());
  EXPECT_EQ(method.getMinNumPeptides(), 2);
  EXPECT_EQ(method.getComp(), "");
  EXPECT_EQ(method.getNumberOfModificationGroups(), 0);
  EXPECT_EQ(method.getModificationGroupByNumber(0), nullptr);
  EXPECT_EQ(method.getProtocol(), nullptr);
}

// The round-trip table can show only that the read failed; this pins the error number that callers
// see.
TEST_F(QuantMethodTest, UnparsableMinimumOfPeptidesIsWrongFormat) {
  kx_quant_method method;
  EXPECT_FALSE(method.loadFromXml(&m_reader, parseIn("<method min_num_peptides='x'/>")));
  EXPECT_EQ(m_readErrs.lastNumber(), kWrongFormat);
}

// The precursor of a version 1 document carries two integration settings.
struct VersionCase {
  const char* label;
  const char* majorVersion;
  const char* integration;
  // With version 1 the precursor's true replaces even an explicit false; with version 2 it is
  // ignored and the integration's default of false is written.
  const char* allChargeStates;  // as written on the integration
};

class QuantPrecursorVersionTest : public QuantDocumentTest,
                                  public ::testing::WithParamInterface<VersionCase> {};

TEST_P(QuantPrecursorVersionTest, SharedValuesAreWrittenOnTheIntegration) {
  const VersionCase& c = GetParam();
  kx_quant_method method;
  ASSERT_TRUE(method.loadFromXml(
      &m_reader, parseIn(std::string("<method name='m'>") + c.integration +
                             "<protocol><precursor all_charge_states='true'/></protocol></method>",
                         c.majorVersion)))
      << m_readErrs.lastText();
  // The copy is saved as well, because the value must reach the copy's own integration and not
  // just the original's.
  const kx_quant_method copy(method);
  // The cast gives both list entries the same pointer type; without it the braced list mixes const
  // and non-const pointers and does not compile.
  for (const kx_quant_method* written : {static_cast<const kx_quant_method*>(&method), &copy}) {
    const auto saved = target();
    ASSERT_TRUE(written->saveToXml(&m_writer, saved));
    EXPECT_EQ(attribute(child(saved, "integration"), "all_charge_states"), c.allChargeStates);
    // The value must appear in one place only, so the precursor is written without it.
    EXPECT_FALSE(has(child(child(saved, "protocol"), "precursor"), "all_charge_states"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, QuantPrecursorVersionTest,
    ::testing::Values(VersionCase{"VersionOneMovesTheValue", "1", "<integration/>", "true"},
                      VersionCase{"VersionOneOverridesTheIntegration", "1",
                                  "<integration all_charge_states='false'/>", "true"},
                      VersionCase{"VersionTwoIgnoresIt", "2", "<integration/>", "false"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(QuantMethodTest, CopyIsIndependentOfItsSource) {
  auto source = std::make_unique<kx_quant_method>();
  ASSERT_TRUE(source->loadFromXml(
      &m_reader, parseIn("<method name='m'><component name='c'/><integration xic_smoothing='5'/>"
                         "<protocol><precursor/></protocol></method>")));
  kx_quant_method copy(*source);
  // Different addresses show that the integration is duplicated, not shared.
  EXPECT_NE(copy.getIntegration(), source->getIntegration());

  // Reloading the copy replaces its contents; the checks below prove that none of this reaches the
  // source.
  ASSERT_TRUE(copy.loadFromXml(&m_reader, parseIn("<method name='other'/>")));
  EXPECT_EQ(source->getName(), "m");
  EXPECT_EQ(source->getNumberOfComponents(), 1);
  ASSERT_NE(source->getIntegration(), nullptr);
  EXPECT_EQ(source->getProtocol()->getType(), "precursor");

  const kx_quant_method second(*source);
  // The source is destroyed before the save, so a pointer kept into it would dangle when second is
  // written.
  source.reset();
  const auto saved = target();
  ASSERT_TRUE(second.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(child(saved, "integration"), "xic_smoothing"), "5");
  EXPECT_EQ(describe(child(saved, "component")), "{name=c}");
}

}  // namespace
}  // namespace tessolin::testing_umod
