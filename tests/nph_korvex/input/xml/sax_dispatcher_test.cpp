#include "nph_korvex/input/xml/sax_dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mzml_document.h"
#include "support/test_data.h"

namespace korvex {
namespace {

class XmlFrameTest : public test::XmlReaderFixture {
 protected:
  std::string validDocument(const std::string& prolog = "") {
    std::string document = test::mzmlDocument({test::msmsSpectrum()});
    const std::size_t declarationEnd = document.find('\n') + 1;
    document.insert(declarationEnd, prolog);
    return document;
  }
};

TEST_F(XmlFrameTest, SchemaViolationStopsAtTheFirstWith436) {
  // Two spectra without the required index attribute.
  std::string document = test::mzmlDocument({test::msmsSpectrum(), test::msmsSpectrum()});
  for (std::size_t at = document.find(" index=\""); at != std::string::npos;
       at = document.find(" index=\"")) {
    document.erase(at, document.find('"', at + 8) + 1 - at);
  }
  EXPECT_FALSE(read(document, kFormatMzMl));
  ASSERT_EQ(messageNumbers(), std::vector<int>{436});
  EXPECT_NE(recorder.messages[0].args[3].find("index"), std::string::npos);
  EXPECT_TRUE(lines().empty());
}

TEST_F(XmlFrameTest, MissingSchemaGives436NamingItAndReadsNothing) {
  std::filesystem::create_directories(dir / "bare" / "cgi");
  const std::string cgi = (dir / "bare" / "cgi").string();
  search.peakListFormat = kFormatMzMl;
  EXPECT_FALSE(readWith(validDocument(), cgi));
  ASSERT_EQ(messageNumbers(), std::vector<int>{436});
  EXPECT_EQ(recorder.messages[0].args[0], cgi + "/../html/xmlns/schema/mzML/mzML1.1.0_idx.xsd");
  EXPECT_TRUE(lines().empty());
}

TEST_F(XmlFrameTest, DocumentsSchemaHintIsNotLoaded) {
  const std::string hint =
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml http://example.invalid/mzML.xsd\"";
  ASSERT_TRUE(read(test::mzmlDocument({test::msmsSpectrum()}, "", false, hint), kFormatMzMl));
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(XmlFrameTest, DocumentTypeDeclarationsAreRefusedUnread) {
  test::writeFile(dir / "outside.txt", "secret");
  const std::string outside = "file://" + (dir / "outside.txt").string();
  // An external DTD, an external entity and an entity bomb.
  std::string bomb = "<!DOCTYPE mzML [<!ENTITY a0 \"xxxxxxxxxx\">";
  for (int i = 1; i < 8; ++i) {
    std::string value;
    for (int k = 0; k < 10; ++k) value += "&a" + std::to_string(i - 1) + ";";
    bomb += "<!ENTITY a" + std::to_string(i) + " \"" + value + "\">";
  }
  const std::string prologs[] = {
      "<!DOCTYPE mzML SYSTEM \"" + outside + "\">\n",
      "<!-- c --><?pi x?>\n<!DOCTYPE mzML [<!ENTITY x SYSTEM \"" + outside + "\">]>\n",
      bomb + "]>\n",
      // Far past any look-ahead: after 70 KB of blanks and a long comment.
      std::string(70 * 1024, ' ') + "<!--" + std::string(70 * 1024, 'c') + "-->\n" + bomb + "]>\n",
  };
  for (const std::string& prolog : prologs) {
    recorder.messages.clear();
    std::string document = validDocument(prolog);
    document.insert(document.find("<binary>") + 8,
                    prolog.find("a0") != std::string::npos ? "&a7;" : "&x;");
    EXPECT_FALSE(read(document, kFormatMzMl)) << prolog;
    ASSERT_EQ(messageNumbers(), std::vector<int>{436}) << prolog;
    EXPECT_EQ(recorder.messages[0].args[3], "a document type declaration is not accepted");
    EXPECT_TRUE(lines().empty());
  }
}

TEST_F(XmlFrameTest, SchemaHintForAnotherNamespaceIsRefused) {
  test::writeFile(dir / "outside.xsd", "<not a schema/>");
  const std::string outside = "file://" + (dir / "outside.xsd").string();
  const std::string hint =
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"urn:other " +
      outside + "\"";
  EXPECT_FALSE(read(test::mzmlDocument({test::msmsSpectrum()}, "", false, hint), kFormatMzMl));
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages[0].number, 436);
  EXPECT_EQ(recorder.messages[0].args[0], outside);
}

TEST_F(XmlFrameTest, ReadersKeptAcrossDocumentsCheckEachAsTheFirst) {
  // One set of readers, its schemas loaded and its parsers made once, reads
  // document after document: each is still validated, and nothing an
  // earlier one named (a schema hint, another format's schema) changes how
  // the next is read.
  std::string unindexed = validDocument();
  unindexed.erase(unindexed.find(" index=\""), std::string(" index=\"0\"").size());
  test::writeFile(dir / "outside.xsd", "<not a schema/>");
  const std::string outside = "file://" + (dir / "outside.xsd").string();
  const std::string hinted = test::mzmlDocument(
      {test::msmsSpectrum()}, "", false,
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"urn:other " +
          outside + "\"");
  const struct {
    std::string document;
    int format;
    bool read;
  } documents[] = {
      {validDocument(), kFormatMzMl, true},
      {unindexed, kFormatMzMl, false},
      {hinted, kFormatMzMl, false},
      {"<?xml version=\"1.0\"?>\n<mzData version=\"1.05\"/>\n", kFormatMzData, false},
      {hinted, kFormatMzMl, false},
      // Refused by an exception out of the parser, which is then not kept.
      {validDocument("<!DOCTYPE mzML [<!ENTITY x \"y\">]>\n"), kFormatMzMl, false},
      {validDocument(), kFormatMzMl, true},
  };
  ASSERT_TRUE(read(validDocument(), kFormatMzMl));
  XmlPeakListReaders& kept = *readers;
  for (const auto& [document, format, expected] : documents) {
    recorder.messages.clear();
    form.queryCount = 0;
    search.peakListFormat = format;
    PeakListDispatch dispatch(form, context, &kept);
    ASSERT_TRUE(form.openTempFile("w+b", false));
    std::fwrite(document.data(), 1, document.size(), form.tempFile);
    EXPECT_EQ(dispatch.parsePeakList(), expected) << document.substr(0, 200);
    if (expected) {
      EXPECT_TRUE(recorder.messages.empty());
      EXPECT_EQ(lines().size(), 1u);
    } else {
      ASSERT_FALSE(recorder.messages.empty());
      EXPECT_EQ(recorder.messages[0].number, 436);
    }
  }
}

TEST_F(XmlFrameTest, EmptyDocumentGives436) {
  XmlReaderContext readerContext;
  readerContext.query = &context;
  CSAXDispatcherAdaptor reader(readerContext);
  EXPECT_FALSE(runXmlParse(reader, "", "empty.xml", XmlParseSettings{}));
  EXPECT_EQ(messageNumbers(), std::vector<int>{436});
}

}  // namespace
}  // namespace korvex
