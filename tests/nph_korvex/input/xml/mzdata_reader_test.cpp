/*
 * Builds mzData documents as text, reads them through the fixture and checks the query lines,
 * header entries and messages that come out. A test starts from a default MzdataSpectrum, which
 * describes a valid MS/MS spectrum, and changes the one part it is about. spectrumXml() and
 * mzdataDocument() then turn the structs into a document, and readMzdata() reads it. Documents
 * must satisfy the mzData schema, or reading ends with 436 before the part under test is reached.
 */
#include <gtest/gtest.h>

#include "nph_korvex/params/search_parameters.h"
#include "xml_reader_fixture.h"

namespace korvex {
namespace {

using test::base64;
using test::bytesOf;
using test::termValue;

// The texts are pasted in without escaping, so callers must pass text that is valid inside an XML
// attribute. The accession is empty by default, which suits terms that the reader knows by name,
// such as "mz" or "charge".
std::string mzdataCvParam(const std::string& name, const std::string& value,
                          const std::string& accession = "") {
  return "<cvParam cvLabel=\"psi\" accession=\"" + accession + "\" name=\"" + name + "\" value=\"" +
         value + "\"/>";
}

// length is the number of values, not of bytes or characters: two floats take 8 bytes but have
// length 2. precision and endian are only written as attributes, so the caller must encode text to
// match them.
std::string dataArray(const std::string& element, const std::string& text, int length,
                      const std::string& precision = "32", const std::string& endian = "little") {
  return "<" + element + "><data precision=\"" + precision + "\" endian=\"" + endian +
         "\" length=\"" + std::to_string(length) + "\">" + text + "</data></" + element + ">";
}

// The defaults give one valid spectrum with m/z 500.5 and two peaks. The values are exact in
// single precision, so the expected lines show them without rounding.
struct MzdataSpectrum {
  std::string id = "17";
  std::string level = "2";
  std::string acquisitions;     // acquisition elements
  std::string instrumentTerms;  // spectrumInstrument cvParams
  // ionSelection contents; no precursor when empty.
  std::vector<std::string> ionSelections = {mzdataCvParam("MassToChargeRatio", "500.5")};
  std::string arrays = dataArray("mzArrayBinary", base64(bytesOf<float>({200.5, 300.5})), 2) +
                       dataArray("intenArrayBinary", base64(bytesOf<float>({10, 20})), 2);
};

std::string spectrumXml(const MzdataSpectrum& s) {
  std::string text = "<spectrum id=\"" + s.id + "\"><spectrumDesc><spectrumSettings>";
  text += "<acqSpecification spectrumType=\"discrete\" methodOfCombination=\"sum\" count=\"1\">" +
          s.acquisitions + "</acqSpecification>";
  text += "<spectrumInstrument msLevel=\"" + s.level + "\">" + s.instrumentTerms +
          "</spectrumInstrument></spectrumSettings>";
  // Clearing ionSelections drops the whole precursor list, which is how a spectrum without a
  // precursor is made. Otherwise each entry becomes an ionSelection of the same single precursor.
  if (!s.ionSelections.empty()) {
    text += "<precursorList count=\"1\"><precursor msLevel=\"1\" spectrumRef=\"1\">";
    for (const std::string& selection : s.ionSelections) {
      text += "<ionSelection>" + selection + "</ionSelection>";
    }
    text += "<activation/></precursor></precursorList>";
  }
  return text + "</spectrumDesc>" + s.arrays + "</spectrum>\n";
}

// rootAttributes follows the version attribute directly, so it must begin with a space. The
// description block is the source of the values that HeaderEntries expects; a change here needs
// the same change there.
std::string mzdataDocument(const std::vector<MzdataSpectrum>& spectra,
                           const std::string& rootAttributes = " accessionNumber=\"A17\"") {
  std::string text = "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\"" + rootAttributes +
                     ">\n<description><admin><sampleName>BSA digest</sampleName>"
                     "<sampleDescription>" +
                     mzdataCvParam("SampleState", "liquid", "PSI:1000004") +
                     "</sampleDescription>"
                     "<contact><name>Lab</name><institution>Institute</institution></contact>"
                     "</admin><instrument><instrumentName>TOF 1</instrumentName>"
                     "<analyzerList count=\"1\"><analyzer>" +
                     mzdataCvParam("AnalyzerType", "TOF", "PSI:1000010") +
                     "</analyzer></analyzerList></instrument>"
                     "<dataProcessing><software completionTime=\"2020-01-01T00:00:00\">"
                     "<name>sw</name><version>1.0</version></software></dataProcessing>"
                     "</description>\n<spectrumList count=\"1\">\n";
  // The spectrumList count stays 1 whatever the number of spectra; documents with two spectra
  // still get past the schema.
  for (const MzdataSpectrum& spectrum : spectra) text += spectrumXml(spectrum);
  return text + "</spectrumList></mzData>\n";
}

class MzdataReaderTest : public test::XmlReaderFixture {
 protected:
  bool readMzdata(const std::vector<MzdataSpectrum>& spectra) {
    return read(mzdataDocument(spectra), kFormatMzData);
  }
};

TEST_F(MzdataReaderTest, SpectrumWithPrecursorBecomesOneQuery) {
  MzdataSpectrum spectrum;
  spectrum.acquisitions = "<acquisition acqNumber=\"12\"/><acquisition acqNumber=\"13\"/>";
  // The time goes to RTINSECONDS, 2.5 minutes being 150 seconds, and is left out of the title. The
  // scan mode does go into the title.
  spectrum.instrumentTerms = mzdataCvParam("Time In Minutes", "2.5") +
                             mzdataCvParam("ScanMode", "MassScan", "PSI:1000036");
  ASSERT_TRUE(readMzdata({spectrum}));
  EXPECT_TRUE(recorder.messages.empty());
  ASSERT_EQ(lines().size(), 1u);
  const std::string line = lines()[0];
  EXPECT_EQ(termValue(line, "FROM"), "500.500000,2+,3+");
  EXPECT_EQ(termValue(line, "IONS"), "200.500000:10:0,300.500000:20:0");
  // The scan number is the spectrum's id, not the acquisition numbers. Those are joined by a colon
  // in the title, where %3d, %3a and %20 stand for "=", ":" and the space.
  EXPECT_EQ(termValue(line, "SCANS"), "17");
  EXPECT_EQ(termValue(line, "RTINSECONDS"), "150.00");
  EXPECT_EQ(termValue(line, "TITLE"),
            "spectrumId%3d17%20acqNumber%3d12%3a13%20ScanMode%3dMassScan");
}

TEST_F(MzdataReaderTest, IonSelectionsAverageTheirMzAndKeepTheFirstsCharges) {
  MzdataSpectrum spectrum;
  // The m/z is the mean of 500.0 and 501.0. The first selection gives the charges 2 and 3; the
  // second adds none, since its 0 is passed over and its 3 is already there.
  spectrum.ionSelections = {mzdataCvParam("mz", "500.0") + mzdataCvParam("ChargeState", "2") +
                                mzdataCvParam("charge", "3"),
                            mzdataCvParam("MassToChargeRatio", "501.0") +
                                mzdataCvParam("charge", "0") + mzdataCvParam("charge", "3")};
  ASSERT_TRUE(readMzdata({spectrum}));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "FROM"), "500.500000,2+,3+");

  recorder.messages.clear();
  // Charge 3 of the second selection is not among the first's, which hold just 2, so the
  // selections disagree and the read fails.
  spectrum.ionSelections = {mzdataCvParam("mz", "500.0") + mzdataCvParam("charge", "2"),
                            mzdataCvParam("mz", "501.0") + mzdataCvParam("charge", "3")};
  EXPECT_FALSE(readMzdata({spectrum}));
  EXPECT_EQ(messageNumbers(), std::vector<int>{437});
}

TEST_F(MzdataReaderTest, PrecursorWithoutMzGives437) {
  MzdataSpectrum spectrum;
  // A charge alone is not enough. The message's argument shows the term that was expected.
  spectrum.ionSelections = {mzdataCvParam("charge", "2")};
  EXPECT_FALSE(readMzdata({spectrum}));
  ASSERT_EQ(messageNumbers(), std::vector<int>{437});
  EXPECT_EQ(recorder.messages[0].args[0],
            "cvParam name=\"MassToChargeRatio\" accession=\"PSI:1000040\" value=\"...\"");
}

TEST_F(MzdataReaderTest, BigEndianDoublesAndSplitArrayText) {
  MzdataSpectrum spectrum;
  // The second argument asks for big-endian bytes. 200.5 as a double then starts with byte 0x40,
  // whose top six bits are 16, the base64 letter Q. The check below guards that, because the
  // reference &#81; replaces this very letter.
  const std::string mz = base64(bytesOf<double>({200.5, 300.5, 400.5}, true));
  // A character reference splits the text into several callbacks.
  ASSERT_EQ(mz.substr(0, 1), "Q");
  // The two arrays differ in precision and byte order, so each must be decoded by its own
  // attributes.
  spectrum.arrays = dataArray("mzArrayBinary", "&#81;" + mz.substr(1), 3, "64", "big") +
                    dataArray("intenArrayBinary", base64(bytesOf<float>({1, 2, 3})), 3);
  ASSERT_TRUE(readMzdata({spectrum}));
  EXPECT_TRUE(recorder.messages.empty());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "IONS"), "200.500000:1:0,300.500000:2:0,400.500000:3:0");
}

TEST_F(MzdataReaderTest, SpectraThatGiveNoQuery) {
  MzdataSpectrum level3;
  level3.level = "3";
  MzdataSpectrum empty;
  // Arrays of length 0 are valid and are passed over in silence, as is the level 3 spectrum;
  // neither makes the read fail.
  empty.arrays = dataArray("mzArrayBinary", "", 0) + dataArray("intenArrayBinary", "", 0);
  ASSERT_TRUE(readMzdata({level3, empty}));
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(MzdataReaderTest, PmfSpectrumAndASecondOne) {
  search.searchKind = kSearchPmf;
  MzdataSpectrum spectrum;
  // A peptide mass fingerprint has no precursor. The level stays at its default of 2, and each of
  // the two peaks still becomes a query.
  spectrum.ionSelections.clear();
  spectrum.arrays = dataArray("mzArrayBinary", base64(bytesOf<float>({1000.5, 1100.5})), 2) +
                    dataArray("intenArrayBinary", base64(bytesOf<float>({10, 20})), 2);
  ASSERT_TRUE(readMzdata({spectrum}));
  EXPECT_EQ(lines().size(), 2u);
  spectrum.id = "18";
  MzdataSpectrum second = spectrum;
  // The ids differ, so what is refused with 438 is the second spectrum as such and not a repeated
  // id.
  second.id = "19";
  EXPECT_FALSE(readMzdata({spectrum, second}));
  EXPECT_EQ(messageNumbers(), std::vector<int>{438});
}

TEST_F(MzdataReaderTest, HeaderEntries) {
  ASSERT_TRUE(readMzdata({MzdataSpectrum{}}));
  std::vector<std::string> entries;
  // Comparing the whole list pins the order, which is that of the document, and also what is
  // absent: the root's version and the analyzerList's count make no entry. Names are the element
  // path joined by dots, with accession and name added for a cvParam and a number for an analyzer.
  for (const FormEntry& entry : data.entries) entries.push_back(entry.name + "=" + entry.value);
  EXPECT_EQ(entries,
            (std::vector<std::string>{
                "_mzData.accessionNumber=A17", "_mzData.description.admin.sampleName=BSA digest",
                "_mzData.description.admin.sampleDescription.cvParam.PSI:1000004.SampleState="
                "liquid",
                "_mzData.description.admin.contact.name=Lab",
                "_mzData.description.admin.contact.institution=Institute",
                "_mzData.description.instrument.instrumentName=TOF 1",
                "_mzData.description.instrument.analyzerList.analyzer.1.cvParam.PSI:1000010."
                "AnalyzerType=TOF",
                "_mzData.description.dataProcessing.software.completionTime=2020-01-01T00:00:00",
                "_mzData.description.dataProcessing.software.name=sw",
                "_mzData.description.dataProcessing.software.version=1.0"}));
}

TEST_F(MzdataReaderTest, SchemaViolationGives436) {
  // The empty attribute text removes accessionNumber, which the schema requires.
  EXPECT_FALSE(read(mzdataDocument({MzdataSpectrum{}}, ""), kFormatMzData));
  EXPECT_EQ(messageNumbers(), std::vector<int>{436});
  EXPECT_TRUE(lines().empty());
}

TEST_F(MzdataReaderTest, SchemaFoundUnderALongCgiDirectory) {
  // Two folder names of 120 characters make the path long while each name stays within the usual
  // limit of 255 for a single one.
  const std::filesystem::path deep = dir / std::string(120, 'a') / std::string(120, 'b');
  std::filesystem::create_directories(deep / "cgi");
  // The schemas are looked up through the html folder beside cgi. The fixture's html is itself a
  // link, so its target is reused, and it must be absolute to hold from this deeper place.
  std::filesystem::create_directory_symlink(std::filesystem::read_symlink(dir / "html"),
                                            deep / "html");
  search.peakListFormat = kFormatMzData;
  // The length also depends on the fixture's folder, so it is checked rather than assumed.
  ASSERT_GT((deep / "cgi").string().size(), 255u);
  ASSERT_TRUE(readWith(mzdataDocument({MzdataSpectrum{}}), (deep / "cgi").string()));
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(MzdataReaderTest, UndecodableArrayGives527) {
  MzdataSpectrum spectrum;
  // Base64 comes in groups of four characters, so three without padding cannot be decoded.
  spectrum.arrays = dataArray("mzArrayBinary", "AAA", 1) +
                    dataArray("intenArrayBinary", base64(bytesOf<float>({1})), 1);
  EXPECT_FALSE(readMzdata({spectrum}));
  EXPECT_EQ(messageNumbers(), std::vector<int>{527});
}

}  // namespace
}  // namespace korvex
