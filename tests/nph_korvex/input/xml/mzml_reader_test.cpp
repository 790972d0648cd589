/*
 * Reads generated mzML documents through the fixture and checks the resulting query lines,
 * messages and form entries. A test takes msmsSpectrum() or ms1Spectrum(), replaces the part it is
 * about, and hands the spectra to readMzml(), or edits the document text first and calls read().
 * Search settings such as the search kind have to be set before reading. lines() shows the latest
 * read, while recorded messages are cleared by hand where a test reads again and expects a fresh
 * list.
 */
#include <gtest/gtest.h>

#include <limits>

#include "mzml_document.h"
#include "nph_korvex/params/search_parameters.h"

namespace korvex {
namespace {

using test::base64;
using test::binaryArray;
using test::bytesOf;
using test::cvParam;
using test::mzmlDocument;
using test::MzmlSpectrum;
using test::termValue;

class MzmlReaderTest : public test::XmlReaderFixture {
 protected:
  bool readMzml(const std::vector<MzmlSpectrum>& spectra, const std::string& groups = "") {
    return read(mzmlDocument(spectra, groups), kFormatMzMl);
  }
  // One MS1 spectrum with peaks at 1000 + i.
  static MzmlSpectrum ms1Spectrum(int peaks) {
    // The spectrum has no precursor, and its peak count is free so that tests can reach the limit
    // of 1000 peaks.
    MzmlSpectrum spectrum;
    spectrum.level = "1";
    std::vector<double> mz;
    std::vector<double> intensity;
    for (int i = 0; i < peaks; ++i) {
      mz.push_back(1000.0 + i);
      intensity.push_back(5.0);
    }
    spectrum.arrays = test::mzArray(mz) + test::intensityArray(intensity);
    return spectrum;
  }
};

TEST_F(MzmlReaderTest, MsmsSpectrumBecomesOneQuery) {
  MzmlSpectrum spectrum = test::msmsSpectrum();
  spectrum.precursors = test::precursorAt("500.5", {2});
  ASSERT_TRUE(readMzml({spectrum}));
  EXPECT_EQ(messageNumbers(), std::vector<int>{});
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "FROM"), "500.500000,2+");
  EXPECT_EQ(termValue(lines()[0], "IONS"), "200.250000:10:0,300.500000:20:0");
  // SCANS is the spectrum's index, which counts from 0, while the title is its id "scan=1" with
  // the equals sign encoded.
  EXPECT_EQ(termValue(lines()[0], "SCANS"), "0");
  EXPECT_EQ(termValue(lines()[0], "TITLE"), "scan%3d1");
}

// A spectrum's title is its "spectrum title" term, given in the spectrum
// or in a group it names, and its native id where it has none (or an
// empty one).
TEST_F(MzmlReaderTest, TitleFromTheSpectrumTitleTermElseTheId) {
  // The group is in the document in every case, so the cases without a reference also show that an
  // unused group gives no title.
  const std::string groups = "<referenceableParamGroup id=\"t\">" +
                             cvParam("MS:1000796", "grouptitle") + "</referenceableParamGroup>";
  const struct {
    const char* what;
    std::string params;
    bool groupReference;  // the spectrum names the group (its first child)
    const char* title;
  } cases[] = {
      {"no title term", "", false, "scan%3d1"},
      {"a title term", cvParam("MS:1000796", "phosphopeptide"), false, "phosphopeptide"},
      {"an empty title term", cvParam("MS:1000796", ""), false, "scan%3d1"},
      {"a group's title term", "", true, "grouptitle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MzmlSpectrum spectrum = test::msmsSpectrum();
    spectrum.params = c.params;
    std::string document = mzmlDocument({spectrum}, groups);
    if (c.groupReference) {
      // The reference is inserted straight after the start tag, ahead of the ms level term,
      // because the schema wants group references before cvParams.
      const std::string open = "defaultArrayLength=\"0\">";
      document.insert(document.find(open) + open.size(), "<referenceableParamGroupRef ref=\"t\"/>");
    }
    ASSERT_TRUE(read(document, kFormatMzMl));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(termValue(lines()[0], "TITLE"), c.title);
  }
}

TEST_F(MzmlReaderTest, IndexedDocumentIsRead) {
  // The third argument wraps the document in indexedmzML, so mzML is no longer the root element.
  ASSERT_TRUE(read(mzmlDocument({test::msmsSpectrum()}, "", true), kFormatMzMl));
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(MzmlReaderTest, OnlyMsLevelsOneAndTwoGiveQueries) {
  // A level that is not a number is treated like level 3: the spectrum is passed over, with no
  // message and no failure.
  for (const char* level : {"3", "x"}) {
    MzmlSpectrum spectrum = test::msmsSpectrum();
    spectrum.level = level;
    ASSERT_TRUE(readMzml({spectrum})) << level;
    EXPECT_TRUE(lines().empty()) << level;
  }
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(MzmlReaderTest, MsLevelFromParameterGroup) {
  MzmlSpectrum spectrum = test::msmsSpectrum();
  // With no level of its own, the spectrum gets its level from the group it refers to.
  spectrum.level = "";
  spectrum.params = "";
  const std::string groups = "<referenceableParamGroup id=\"g3\">" + cvParam("MS:1000511", "3") +
                             "</referenceableParamGroup>";
  // The reference comes first among the spectrum's children.
  std::string document = mzmlDocument({spectrum}, groups);
  const std::string open = "defaultArrayLength=\"0\">";
  document.insert(document.find(open) + open.size(), "<referenceableParamGroupRef ref=\"g3\"/>");
  ASSERT_TRUE(read(document, kFormatMzMl));
  EXPECT_TRUE(lines().empty());
}

TEST_F(MzmlReaderTest, EmptyArraysGiveNoQueryAndNoMessage) {
  MzmlSpectrum spectrum = test::msmsSpectrum();
  // Both arrays are present but their text is empty, which differs from leaving them out.
  spectrum.arrays = test::mzArray({}) + test::intensityArray({});
  ASSERT_TRUE(readMzml({spectrum}));
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(MzmlReaderTest, MissingPrecursorStopsWith538) {
  MzmlSpectrum spectrum = test::msmsSpectrum();
  spectrum.precursors = "";
  // The second spectrum is valid, yet it gives no line either: the error ends the read instead of
  // skipping one spectrum.
  EXPECT_FALSE(readMzml({spectrum, test::msmsSpectrum()}));
  EXPECT_EQ(messageNumbers(), std::vector<int>{538});
  EXPECT_TRUE(lines().empty());
}

TEST_F(MzmlReaderTest, SecondPrecursorMzKeepsTheFirstAndWarnsOncePerDocument) {
  MzmlSpectrum spectrum = test::msmsSpectrum();
  // Both m/z terms sit in the same selected ion; the first one, 500.5, is kept.
  spectrum.precursors = test::precursor(
      test::selectedIon(cvParam("MS:1000744", "500.5") + cvParam("MS:1000744", "600.5")));
  // The same spectrum is read twice, and a single 528 is expected for both.
  ASSERT_TRUE(readMzml({spectrum, spectrum}));
  EXPECT_EQ(messageNumbers(), std::vector<int>{528});
  ASSERT_EQ(lines().size(), 2u);
  // The second spectrum is checked because it is the one without a warning of its own: it must
  // still keep the first m/z. Its charges are the search's, as it names none.
  EXPECT_EQ(termValue(lines()[1], "FROM"), "500.500000,2+,3+");
}

TEST_F(MzmlReaderTest, SecondSelectedIonIgnoredSecondPrecursorRead) {
  MzmlSpectrum spectrum = test::msmsSpectrum();
  // Charge 5 belongs to a second ion of the first precursor and is dropped with its m/z. Charge 4
  // belongs to a second precursor: it is added to the 2, while that precursor's 600.5 loses to
  // 500.5 and causes the 528.
  spectrum.precursors =
      test::precursor(
          test::selectedIon(cvParam("MS:1000744", "500.5") + cvParam("MS:1000041", "2")) +
          test::selectedIon(cvParam("MS:1000744", "700.5") + cvParam("MS:1000041", "5"))) +
      test::precursorAt("600.5", {4});
  std::string document = mzmlDocument({spectrum});
  // Two precursors need the list's count to say so.
  ASSERT_TRUE(read(document, kFormatMzMl));
  EXPECT_EQ(messageNumbers(), std::vector<int>{528});
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "FROM"), "500.500000,2+,4+");
}

TEST_F(MzmlReaderTest, NegativeScanNegatesTheSpectrumsChargesOnly) {
  const std::string groups =
      "<referenceableParamGroup id=\"neg\">" + cvParam("MS:1000129") + "</referenceableParamGroup>";
  MzmlSpectrum byTerm = test::msmsSpectrum();
  byTerm.precursors = test::precursorAt("500.5", {2});
  byTerm.scans = test::scan(cvParam("MS:1000129"));
  // The copy keeps the precursor with charge 2 and changes just where the negative scan term comes
  // from: a group instead of the scan itself.
  MzmlSpectrum byGroup = byTerm;
  byGroup.scans = test::scan("<referenceableParamGroupRef ref=\"neg\"/>");
  // This spectrum states no charge, so the search's 2+ and 3+ are used, and the negative scan
  // leaves their sign alone.
  MzmlSpectrum searchCharges = test::msmsSpectrum();
  searchCharges.scans = test::scan(cvParam("MS:1000129"));
  ASSERT_TRUE(readMzml({byTerm, byGroup, searchCharges}, groups));
  ASSERT_EQ(lines().size(), 3u);
  EXPECT_EQ(termValue(lines()[0], "FROM"), "500.500000,2-");
  EXPECT_EQ(termValue(lines()[1], "FROM"), "500.500000,2-");
  EXPECT_EQ(termValue(lines()[2], "FROM"), "500.500000,2+,3+");
}

TEST_F(MzmlReaderTest, RetentionTimes) {
  struct Case {
    std::string scans;
    std::string expected;
  };
  // A time without a unit counts as minutes, so 1.5 gives 90 seconds. In the last case the times
  // of several scans are gathered from either of two terms, and the repeated 12 is listed once.
  const Case cases[] = {
      {test::scan(cvParam("MS:1000016", "1.5", "minute")), "90"},
      {test::scan(cvParam("MS:1000016", "1.5")), "90"},
      {test::scan(cvParam("MS:1000016", "1.5", "second")), "1.5"},
      {test::scan(cvParam("MS:1000016", "12", "second")) +
           test::scan(cvParam("MS:1000826", "14", "second")) +
           test::scan(cvParam("MS:1000016", "12", "second")),
       "12,14"},
  };
  for (const Case& c : cases) {
    MzmlSpectrum spectrum = test::msmsSpectrum();
    spectrum.scans = c.scans;
    ASSERT_TRUE(readMzml({spectrum}));
    ASSERT_EQ(lines().size(), 1u);
    std::string rt = termValue(lines()[0], "RTINSECONDS");
    // The line writer percent-encodes the comma.
    if (const std::size_t comma = rt.find("%2c"); comma != std::string::npos) {
      // The three characters of the code become one comma. One replacement is enough, since no
      // case expects more than two times.
      rt.replace(comma, 3, ",");
    }
    EXPECT_EQ(rt, c.expected);
  }
}

TEST_F(MzmlReaderTest, ZlibArrayOfThreeWithIntensitiesOfTwo) {
  MzmlSpectrum spectrum = test::msmsSpectrum();
  // The m/z array decides the number of peaks: the third has no intensity and gets 0.
  spectrum.arrays =
      binaryArray("MS:1000514", "MS:1000523",
                  base64(test::compressed(bytesOf<double>({200.5, 300.5, 400.5}))), true) +
      binaryArray("MS:1000515", "MS:1000521", base64(bytesOf<float>({7, 8})));
  ASSERT_TRUE(readMzml({spectrum}));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "IONS"), "200.500000:7:0,300.500000:8:0,400.500000:0:0");
}

// Base64 text broken into lines (or with blanks) is valid base64Binary.
TEST_F(MzmlReaderTest, LineBrokenBase64IsRead) {
  const std::string text = base64(bytesOf<double>({200.5, 300.5}));
  MzmlSpectrum spectrum = test::msmsSpectrum();
  // The 24 characters are broken after 4 and after 6, inside a group of four, and a line end
  // follows the last one. The blanks have to go before the text is decoded in groups.
  spectrum.arrays =
      binaryArray("MS:1000514", "MS:1000523", text.substr(0, 4) + "\n  " + text.substr(4, 2) +
                                                  " " + text.substr(6) + "\r\n") +
      binaryArray("MS:1000515", "MS:1000521", base64(bytesOf<float>({7, 8})));
  ASSERT_TRUE(readMzml({spectrum}));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "IONS"), "200.500000:7:0,300.500000:8:0");
}

// A compressed array inflates no further than its declared values allow:
// a small upload cannot unpack to gigabytes.
TEST_F(MzmlReaderTest, CompressedArrayBeyondItsDeclaredLengthIsRefused) {
  // Three doubles unpack to 24 bytes, while the length declared below allows 2 times 8, that is
  // 16.
  std::string array =
      binaryArray("MS:1000514", "MS:1000523",
                  base64(test::compressed(bytesOf<double>({200.5, 300.5, 400.5}))), true);
  // 16 is the length of "<binaryDataArray", so the attribute lands right behind the element name.
  array.insert(array.find("<binaryDataArray") + 16, " arrayLength=\"2\"");
  MzmlSpectrum spectrum = test::msmsSpectrum();
  spectrum.arrays = array;
  EXPECT_FALSE(readMzml({spectrum}));
  ASSERT_EQ(messageNumbers(), std::vector<int>{527});
  EXPECT_EQ(recorder.messages[0].args[0],
            "the array unpacks to more than 16 bytes, beyond its 2 declared values");
  EXPECT_TRUE(lines().empty());
}

TEST_F(MzmlReaderTest, IntegerArraysAndArrayTermsFromGroups) {
  const std::string groups = "<referenceableParamGroup id=\"mz\">" + cvParam("MS:1000514") +
                             cvParam("MS:1000522") + "</referenceableParamGroup>";
  MzmlSpectrum spectrum = test::msmsSpectrum();
  // Written out by hand because binaryArray() puts the kind term into the array itself; here both
  // kind and type must come from the group. The m/z values are 64-bit integers and the intensities
  // 32-bit ones.
  spectrum.arrays =
      "<binaryDataArray encodedLength=\"0\"><referenceableParamGroupRef ref=\"mz\"/><binary>" +
      base64(bytesOf<std::int64_t>({201, 301})) + "</binary></binaryDataArray>" +
      binaryArray("MS:1000515", "MS:1000519", base64(bytesOf<std::int32_t>({3, 4})));
  ASSERT_TRUE(readMzml({spectrum}, groups));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "IONS"), "201.000000:3:0,301.000000:4:0");
}

TEST_F(MzmlReaderTest, UndecodableArraysStopTheSearch) {
  struct Case {
    std::string array;
    int message;
  };
  const std::string good = base64(bytesOf<double>({200.5}));
  // In order: a value type the reader does not take, no value type at all, and plain bytes marked
  // as zlib data. Only the first has a message number of its own.
  const Case cases[] = {
      {binaryArray("MS:1000514", "MS:1000520", good), 526},
      {binaryArray("MS:1000514", "", good), 527},
      {binaryArray("MS:1000514", "MS:1000523", good, true), 527},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that exactly one message per read can be expected.
    recorder.messages.clear();
    MzmlSpectrum spectrum = test::msmsSpectrum();
    spectrum.arrays = c.array;
    EXPECT_FALSE(readMzml({spectrum}));
    EXPECT_EQ(messageNumbers(), std::vector<int>{c.message});
    EXPECT_TRUE(lines().empty());
  }
}

TEST_F(MzmlReaderTest, ArrayTextSplitByReferenceAndCommentIsGathered) {
  const std::string text = base64(bytesOf<double>({200.5, 300.5, 400.5}));
  // "&#65;" is "A": the parser hands the text over in pieces around it and
  // around the comment.
  ASSERT_EQ(text.substr(0, 1), "A");
  // The text arrives in pieces of 1, 7 and 24 characters, none but the last two ending on a group
  // of four when joined, so decoding has to wait for the whole text.
  const std::string split = "&#65;" + text.substr(1, 7) + "<!-- c -->" + text.substr(8);
  MzmlSpectrum spectrum = test::msmsSpectrum();
  spectrum.arrays =
      binaryArray("MS:1000514", "MS:1000523", split) + test::intensityArray({1, 2, 3});
  ASSERT_TRUE(readMzml({spectrum}));
  EXPECT_TRUE(recorder.messages.empty());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "IONS"), "200.500000:1:0,300.500000:2:0,400.500000:3:0");
}

TEST_F(MzmlReaderTest, InfiniteIntensityIsDroppedWith573) {
  // Set before the read because the message repeats the file name as its second argument.
  search.dataFileName = "data.mzML";
  MzmlSpectrum spectrum = test::msmsSpectrum();
  // Just the peak at 200.5 is dropped; the read succeeds and the other peak still makes a query.
  spectrum.arrays = test::mzArray({200.5, 300.5}) +
                    test::intensityArray({std::numeric_limits<double>::infinity(), 5});
  ASSERT_TRUE(readMzml({spectrum}));
  ASSERT_EQ(messageNumbers(), std::vector<int>{573});
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"1", "data.mzML"}));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "IONS"), "300.500000:5:0");
}

TEST_F(MzmlReaderTest, MsmsSearchIgnoresMs1Spectra) {
  // The search kind is left at the fixture's setting. The three MS1 peaks add no lines and no
  // failure.
  ASSERT_TRUE(readMzml({ms1Spectrum(3), test::msmsSpectrum()}));
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(MzmlReaderTest, PmfSpectrumBecomesOneQueryPerPeak) {
  search.searchKind = kSearchPmf;
  // Exactly 1000 peaks is still allowed; the next test shows that 1001 is not.
  ASSERT_TRUE(readMzml({ms1Spectrum(1000)}));
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(lines().size(), 1000u);
}

TEST_F(MzmlReaderTest, PmfLimitsAndSecondSpectrum) {
  search.searchKind = kSearchPmf;
  EXPECT_FALSE(readMzml({ms1Spectrum(1001)}));
  EXPECT_EQ(messageNumbers(), std::vector<int>{390});
  recorder.messages.clear();
  // Each spectrum is well below the peak limit, so the 438 is for there being a second one.
  EXPECT_FALSE(readMzml({ms1Spectrum(2), ms1Spectrum(2)}));
  EXPECT_EQ(messageNumbers(), std::vector<int>{438});
}

TEST_F(MzmlReaderTest, HeaderEntriesBecomeFormFields) {
  ASSERT_TRUE(read(mzmlDocument({test::msmsSpectrum()}, "", true, " id=\"x\""), kFormatMzMl));
  std::vector<std::string> names;
  for (const FormEntry& entry : data.entries) {
    // rfind with position 0 tests for a prefix. The filter keeps the wrapper, the mzML element and
    // the cvList, so the expected list stays short and does not depend on the other sections.
    if (entry.name.rfind("_mzML.cvList", 0) == 0 || entry.name.rfind("_mzML.0", 0) == 0 ||
        entry.name == "_01") {
      names.push_back(entry.name + "=" + entry.value);
    }
  }
  // An element gives an entry with an empty value, followed by one per attribute. Numbers have two
  // digits and count elements of the same name, so the second cv is 02. The mzML element's id and
  // version do not show up under _mzML.01, although the filter would let them through.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "_01=", "_mzML.01=", "_mzML.cvList.01=", "_mzML.cvList.01.count=2",
                       "_mzML.cvList.cv.01=", "_mzML.cvList.cv.01.id=MS",
                       "_mzML.cvList.cv.01.fullName=PSI-MS", "_mzML.cvList.cv.01.URI=urn:ms",
                       "_mzML.cvList.cv.02=", "_mzML.cvList.cv.02.id=UO",
                       "_mzML.cvList.cv.02.fullName=Unit", "_mzML.cvList.cv.02.URI=urn:uo"}));
  // The count covers the whole list of entries, not just those picked out above.
  EXPECT_EQ(data.entryCount, static_cast<int>(data.entries.size()));
}

}  // namespace
}  // namespace korvex
