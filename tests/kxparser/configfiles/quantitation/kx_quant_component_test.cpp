/*
 * Checks how a quantitation component and its parts are read from XML and written back. Most tests
 * parse a literal element through the fixture's reader, look at the getters, and then save into an
 * element from target() to see which attributes and children arrive there. Presence and value are
 * tested apart, because a getter may answer with a default for something the document never held.
 * The document kFullComponent serves the tests of reading, copying, resetting and reading again,
 * so a change to it moves the expectations of all of them. Two parameterized suites cover the
 * file_index text and the correction entry.
 */
#include "kxparser/configfiles/quantitation/kx_quant_component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/configfiles/umod_xml_fixture.h"

namespace tessolin::testing_umod {
namespace {

using QuantComponentTest = UmodXmlTest;

// Absent lists count 0, absent single children are null pointers, and absent scalars fall back to
// a default with their has-method false.
TEST_F(QuantComponentTest, EmptyComponentReadsDefaultsAndWritesNothing) {
  kx_quant_component component;
  ASSERT_TRUE(component.loadFromXml(&m_reader, parse("<component/>")));
  EXPECT_EQ(component.getNumberOfModificationGroups(), 0);
  EXPECT_EQ(component.getNumberOfIsotopes(), 0);
  EXPECT_EQ(component.getNumberOfCorrections(), 0);
  EXPECT_FALSE(component.hasFileIndex());
  // The default is 1, so the value alone cannot tell a missing index from a document that says 1;
  // hasFileIndex() makes the difference.
  EXPECT_EQ(component.getFileIndex(), 1);
  EXPECT_FALSE(component.hasName());
  EXPECT_EQ(component.getName(), "");
  EXPECT_EQ(component.getMoverz(), nullptr);
  EXPECT_EQ(component.getSatellite(), nullptr);
  // With no groups, 0 is already past the end, and an index out of range answers null.
  EXPECT_EQ(component.getModificationGroupByNumber(0), nullptr);

  const auto saved = target();
  ASSERT_TRUE(component.saveToXml(&m_writer, saved));
  // The defaults seen above must not leak into the output: the index reads as 1 here, yet no
  // file_index is written.
  EXPECT_TRUE(m_writer.getAttributeNames(saved).empty());
  EXPECT_TRUE(childNames(saved).empty());
}

// Children deliberately out of schema order, with repeated single children.
constexpr const char* kFullComponent =
    "<component name='heavy'>"
    "<satellite><modifications name='sat'><mod_file>Oxidation (M)</mod_file></modifications>"
    "<modifications name='ignored'/></satellite>"
    "<correction shift='-2' type='percent' element='C'>1.5</correction>"
    "<file_index>3</file_index>"
    "<isotope><old>C</old><new>13C</new></isotope>"
    "<moverz monoisotopic='114.1' average='114.2'/>"
    "<modifications name='g1'><mod_file>Label:13C(6) (K)</mod_file></modifications>"
    "<isotope><new>15N</new><old>N</old><old>X</old></isotope>"
    "<correction>0.25</correction>"
    "<moverz monoisotopic='9'/>"
    "<modifications name='g2'/>"
    "<file_index>7</file_index>"
    "<satellite/>"
    "</component>";

// Children are gathered by kind, keeping document order within a kind: g1 and g2 become groups 0
// and 1 although other elements stand between them. Of the children that may occur once, the first
// counts, so file_index 3 wins over 7 and the empty second satellite does not wipe out the first.
TEST_F(QuantComponentTest, FullComponentReadsEveryPart) {
  kx_quant_component component;
  ASSERT_TRUE(component.loadFromXml(&m_reader, parse(kFullComponent))) << m_readErrs.lastText();
  EXPECT_EQ(component.getName(), "heavy");
  ASSERT_EQ(component.getNumberOfModificationGroups(), 2);
  EXPECT_EQ(component.getModificationGroupByNumber(0)->getModFile(0), "Label:13C(6) (K)");
  EXPECT_EQ(component.getModificationGroupByNumber(1)->getName(), "g2");
  ASSERT_EQ(component.getNumberOfIsotopes(), 2);
  EXPECT_EQ(component.getIsotopeByNumber(0)->getOld(), "C");
  EXPECT_EQ(component.getIsotopeByNumber(0)->getNew(), "13C");
  EXPECT_EQ(component.getIsotopeByNumber(1)->getOld(), "N");  // the first old only
  // This isotope has its new before its old in the document, so the two are told apart by element
  // name and not by position.
  EXPECT_EQ(component.getIsotopeByNumber(1)->getNew(), "15N");
  ASSERT_NE(component.getMoverz(), nullptr);
  EXPECT_EQ(component.getMoverz()->getMonoisotopic(), "114.1");  // the first moverz only
  EXPECT_EQ(component.getMoverz()->getAverage(), "114.2");
  EXPECT_TRUE(component.hasFileIndex());
  EXPECT_EQ(component.getFileIndex(), 3);
  ASSERT_EQ(component.getNumberOfCorrections(), 2);
  const kx_quant_correction* correction = component.getCorrectionByNumber(0);
  EXPECT_EQ(correction->getShift(), -2);
  EXPECT_EQ(correction->getType(), "percent");
  EXPECT_EQ(correction->getElement(), "C");
  // The value is kept as text, hence the comparison with a string and not with a number.
  EXPECT_EQ(correction->getValue(), "1.5");
  // The second correction has no attributes; presence is kept for each entry, so the shift of the
  // first must not show through.
  EXPECT_FALSE(component.getCorrectionByNumber(1)->hasShift());
  ASSERT_NE(component.getSatellite(), nullptr);
  // Must stop the test when null, since the next line dereferences the group.
  ASSERT_NE(component.getSatellite()->getModificationGroup(), nullptr);
  // The satellite holds a single group: the first one, "sat", is kept and the one named "ignored"
  // is dropped.
  EXPECT_EQ(component.getSatellite()->getModificationGroup()->getName(), "sat");
}

// Saves a copy whose source has been emptied beforehand, so that children shared between the two
// objects would show up as missing output.
TEST_F(QuantComponentTest, SavesInSchemaOrderFromAStandaloneCopy) {
  kx_quant_component read;
  ASSERT_TRUE(read.loadFromXml(&m_reader, parse(kFullComponent)));
  const kx_quant_component component(read);  // the copy must stand on its own
  read = kx_quant_component();

  const auto saved = target();
  ASSERT_TRUE(component.saveToXml(&m_writer, saved));
  EXPECT_EQ(m_writer.getAttributeNames(saved), std::vector<std::string>{"name"});
  // The order is that of the schema, not of the input: satellite came first in the document and is
  // written last, while entries of the same kind keep their relative order.
  EXPECT_EQ(childNames(saved), (std::vector<std::string>{"modifications", "modifications", "moverz",
                                                         "isotope", "isotope", "file_index",
                                                         "correction", "correction", "satellite"}));
  EXPECT_EQ(attribute(child(saved, "modifications", 1), "name"), "g2");
  EXPECT_EQ(m_writer.getText(child(saved, "file_index")), "3");
  // Read as new, old, old; written as one old followed by new, so the surplus "X" is gone as well.
  EXPECT_EQ(childNames(child(saved, "isotope", 1)), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(m_writer.getText(child(child(saved, "isotope", 1), "old")), "N");

  const auto moverz = child(saved, "moverz");
  EXPECT_EQ(attribute(moverz, "monoisotopic"), "114.1");
  EXPECT_EQ(attribute(moverz, "average"), "114.2");

  const auto correction = child(saved, "correction");
  // The input had shift, type, element. The writing order is fixed and does not depend on how the
  // attributes were given.
  EXPECT_EQ(m_writer.getAttributeNames(correction),
            (std::vector<std::string>{"element", "shift", "type"}));
  EXPECT_EQ(attribute(correction, "shift"), "-2");
  EXPECT_EQ(m_writer.getText(correction), "1.5");
  // The bare second correction must come out bare; its default shift of -1 is not written.
  EXPECT_TRUE(m_writer.getAttributeNames(child(saved, "correction", 1)).empty());

  const auto satellite = child(saved, "satellite");
  EXPECT_EQ(childNames(satellite), std::vector<std::string>{"modifications"});
  EXPECT_EQ(m_writer.getText(child(child(satellite, "modifications"), "mod_file")),
            "Oxidation (M)");
}

// One file_index input with the expected state after reading and the text expected after saving.
// The flag and the value are separate because an absent index still has the value 1.
struct FileIndexCase {
  const char* xml;
  bool present;
  int value;
  const char* written;  // null: no file_index element
};

class QuantFileIndexTest : public QuantComponentTest,
                           public ::testing::WithParamInterface<FileIndexCase> {};

// Reads and saves each case, so the number must come through the round trip and an absent element
// must stay absent.
TEST_P(QuantFileIndexTest, ReadsTheFirstFileIndexText) {
  const FileIndexCase& c = GetParam();
  kx_quant_component component;
  ASSERT_TRUE(component.loadFromXml(&m_reader, parse(c.xml)));
  EXPECT_EQ(component.hasFileIndex(), c.present);
  EXPECT_EQ(component.getFileIndex(), c.value);
  const auto saved = target();
  ASSERT_TRUE(component.saveToXml(&m_writer, saved));
  if (c.written == nullptr) {
    // Stricter than looking for file_index alone: the saved component may have no child of any
    // kind.
    EXPECT_TRUE(childNames(saved).empty());
  } else {
    EXPECT_EQ(m_writer.getText(child(saved, "file_index")), c.written);
  }
}

// An empty element is present and reads as 0, which is then saved as "0", unlike a missing one,
// which reads as 1 and is not saved. In the last case -4 comes before 5, so -4 is taken, which
// also shows that negative numbers pass.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuantFileIndexTest,
    ::testing::Values(FileIndexCase{"<component/>", false, 1, nullptr},
                      FileIndexCase{"<component><file_index/></component>", true, 0, "0"},
                      FileIndexCase{"<component><file_index>12</file_index></component>", true, 12,
                                    "12"},
                      FileIndexCase{"<component><file_index>-4</file_index>"
                                    "<file_index>5</file_index></component>",
                                    true, -4, "-4"}));

// The masses are texts, so the default is the string "0.0". A bare element leaves both flags false
// and both attributes unwritten.
TEST_F(QuantComponentTest, MoverzWithoutAttributesKeepsDefaultsAndWritesNone) {
  kx_quant_moverz moverz;
  ASSERT_TRUE(moverz.loadFromXml(&m_reader, parse("<moverz/>")));
  EXPECT_FALSE(moverz.hasMonoisotopic());
  EXPECT_FALSE(moverz.hasAverage());
  EXPECT_EQ(moverz.getMonoisotopic(), "0.0");
  EXPECT_EQ(moverz.getAverage(), "0.0");
  const auto saved = target();
  ASSERT_TRUE(moverz.saveToXml(&m_writer, saved));
  EXPECT_TRUE(m_writer.getAttributeNames(saved).empty());
}

// One correction element with its expected state; the value is expected both from the getter and
// as the saved text.
struct CorrectionCase {
  const char* xml;
  bool shiftPresent;
  int shift;
  const char* type;
  const char* value;
  std::vector<std::string> attributes;  // written, in document order
};

class QuantCorrectionTest : public QuantComponentTest,
                            public ::testing::WithParamInterface<CorrectionCase> {};

// Compares the attribute names as an ordered list, so a missing, an additional and a misplaced
// attribute would each fail the case.
TEST_P(QuantCorrectionTest, ReadsAndWritesTheEntry) {
  const CorrectionCase& c = GetParam();
  kx_quant_correction correction;
  ASSERT_TRUE(correction.loadFromXml(&m_reader, parse(c.xml))) << m_readErrs.lastText();
  EXPECT_EQ(correction.hasShift(), c.shiftPresent);
  EXPECT_EQ(correction.getShift(), c.shift);
  EXPECT_EQ(correction.getType(), c.type);
  EXPECT_EQ(correction.getValue(), c.value);
  const auto saved = target();
  ASSERT_TRUE(correction.saveToXml(&m_writer, saved));
  EXPECT_EQ(m_writer.getAttributeNames(saved), c.attributes);
  EXPECT_EQ(m_writer.getText(saved), c.value);
}

// Reading a bare element gives an empty value. The value "x" passes although it is no number,
// because this text is not parsed. In the last case type comes before element in the input and
// after it in the output.
INSTANTIATE_TEST_SUITE_P(
    Entries, QuantCorrectionTest,
    ::testing::Values(CorrectionCase{"<correction/>", false, -1, "", "", {}},
                      CorrectionCase{
                          "<correction shift='2'>0.7</correction>", true, 2, "", "0.7", {"shift"}},
                      CorrectionCase{"<correction type='abs' element='N'>x</correction>",
                                     false,
                                     -1,
                                     "abs",
                                     "x",
                                     {"element", "type"}}));

// A newly built correction has the value "0.0", whereas one read from an empty element has "", as
// the first case above shows.
TEST_F(QuantComponentTest, NewCorrectionHoldsItsDefaults) {
  const kx_quant_correction correction;
  EXPECT_EQ(correction.getShift(), -1);
  EXPECT_EQ(correction.getValue(), "0.0");
  EXPECT_FALSE(correction.hasType());
  EXPECT_FALSE(correction.hasElement());
}

// Shows the order of reading: isotopes come before corrections and the name attribute after them.
// The read stops at the bad shift, so the isotope is there, the failing correction is not added
// and the name is still unset. A caller that gets false therefore holds a partly filled component.
TEST_F(QuantComponentTest, ShiftNotAnIntegerFailsTheRead) {
  kx_quant_component component;
  EXPECT_FALSE(component.loadFromXml(&m_reader,
                                     parse("<component name='n'><isotope><old>C</old></isotope>"
                                           "<correction shift='two'>1</correction></component>")));
  EXPECT_EQ(m_readErrs.lastNumber(), kWrongFormat);
  // The message has to name the attribute at fault, so that the user can find it in the file.
  EXPECT_NE(m_readErrs.lastText().find("shift"), std::string::npos);
  EXPECT_EQ(component.getNumberOfIsotopes(), 1);  // what was read before stays
  EXPECT_EQ(component.getNumberOfCorrections(), 0);
  EXPECT_FALSE(component.hasName());  // not reached
}

// Source and target are one object here, so an assignment that cleared its members before copying
// would lose them all.
TEST_F(QuantComponentTest, CopyOntoItselfLeavesItUnchanged) {
  kx_quant_component component;
  ASSERT_TRUE(component.loadFromXml(&m_reader, parse(kFullComponent)));
  const kx_quant_component& same = component;
  component = same;
  EXPECT_EQ(component.getName(), "heavy");
  EXPECT_EQ(component.getNumberOfModificationGroups(), 2);
  EXPECT_EQ(component.getNumberOfIsotopes(), 2);
  EXPECT_EQ(component.getFileIndex(), 3);
  EXPECT_EQ(component.getNumberOfCorrections(), 2);
  ASSERT_NE(component.getMoverz(), nullptr);
  ASSERT_NE(component.getSatellite(), nullptr);
  EXPECT_NE(component.getSatellite()->getModificationGroup(), nullptr);
}

// Resets a filled component to the state of a new one; the index goes from 3 back to its default
// of 1, not to 0.
TEST_F(QuantComponentTest, DefaultValuesDropsEverything) {
  kx_quant_component component;
  ASSERT_TRUE(component.loadFromXml(&m_reader, parse(kFullComponent)));
  component.defaultValues();
  EXPECT_FALSE(component.hasName());
  EXPECT_EQ(component.getNumberOfModificationGroups(), 0);
  EXPECT_EQ(component.getNumberOfIsotopes(), 0);
  EXPECT_EQ(component.getNumberOfCorrections(), 0);
  EXPECT_FALSE(component.hasFileIndex());
  EXPECT_EQ(component.getFileIndex(), 1);
  EXPECT_FALSE(component.hasMoverz());
  EXPECT_FALSE(component.hasSatellite());
}

// A satellite that is present but empty differs from no satellite at all: the pointer is set, its
// group is null, and an empty element is written back.
TEST_F(QuantComponentTest, SatelliteWithoutChildrenHasNoGroup) {
  kx_quant_component component;
  ASSERT_TRUE(component.loadFromXml(&m_reader, parse("<component><satellite/></component>")));
  ASSERT_NE(component.getSatellite(), nullptr);
  EXPECT_EQ(component.getSatellite()->getModificationGroup(), nullptr);
  const auto saved = target();
  ASSERT_TRUE(component.saveToXml(&m_writer, saved));
  EXPECT_EQ(childNames(saved), std::vector<std::string>{"satellite"});
  EXPECT_TRUE(childNames(child(saved, "satellite")).empty());
}

// Loading replaces instead of adding: without a reset at the start, the two groups and two
// corrections of the first document would still be counted after the second.
TEST_F(QuantComponentTest, ReadingAgainReplacesEverything) {
  kx_quant_component component;
  ASSERT_TRUE(component.loadFromXml(&m_reader, parse(kFullComponent)));
  ASSERT_TRUE(component.loadFromXml(&m_reader, parse("<component/>")));
  EXPECT_EQ(component.getNumberOfModificationGroups(), 0);
  EXPECT_EQ(component.getNumberOfCorrections(), 0);
  EXPECT_FALSE(component.hasMoverz());
  EXPECT_FALSE(component.hasFileIndex());
  EXPECT_FALSE(component.hasName());
  EXPECT_FALSE(component.hasSatellite());
}

// Type names carry the kqm prefix; a structure check against a schema relies on such a name to
// find the type's definition, so the spelling has to match the schema.
TEST_F(QuantComponentTest, SchemaTypeNames) {
  EXPECT_EQ(kx_quant_component().getSchemaTypeName(), "kqm:componentType");
  EXPECT_EQ(kx_quant_isotope().getSchemaTypeName(), "kqm:isotopeType");
  EXPECT_EQ(kx_quant_moverz().getSchemaTypeName(), "kqm:moverzType");
  EXPECT_EQ(kx_quant_correction().getSchemaTypeName(), "kqm:correctionType");
  EXPECT_EQ(kx_quant_satellite().getSchemaTypeName(), "kqm:satelliteType");
}

}  // namespace
}  // namespace tessolin::testing_umod
