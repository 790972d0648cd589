// Test helper: mzML documents made in code that validate against the
// installed mzML schema.
#pragma once

#include <string>
#include <vector>

#include "xml_reader_fixture.h"

namespace korvex::test {

// An empty value or unitName leaves out the attribute altogether. Nothing is escaped, so callers
// pass text that is already valid XML. cvRef names the cv with id MS that mzmlDocument() declares.
inline std::string cvParam(const std::string& accession, const std::string& value = "",
                           const std::string& unitName = "") {
  std::string text = "<cvParam cvRef=\"MS\" accession=\"" + accession + "\" name=\"n\"";
  if (!value.empty()) text += " value=\"" + value + "\"";
  if (!unitName.empty()) text += " unitName=\"" + unitName + "\"";
  return text + "/>";
}

// A binaryDataArray of the given kind and type accessions whose binary
// element holds text.
inline std::string binaryArray(const std::string& kind, const std::string& type,
                               const std::string& text, bool zlib = false) {
  // An empty type leaves the array without a value type, which the reader refuses.
  std::string terms = cvParam(kind);
  if (!type.empty()) terms += cvParam(type);
  // This only marks the array as zlib data. The caller must compress the bytes before encoding
  // them, or leave them plain to get an array that fails to inflate.
  if (zlib) terms += cvParam("MS:1000574");
  return "<binaryDataArray encodedLength=\"0\">" + terms + "<binary>" + text +
         "</binary></binaryDataArray>";
}

// The accession for 64-bit floats must agree with the type given to bytesOf; intensityArray()
// pairs the 32-bit one with float in the same way.
inline std::string mzArray(const std::vector<double>& values) {
  return binaryArray("MS:1000514", "MS:1000523", base64(bytesOf<double>(values)));
}
inline std::string intensityArray(const std::vector<double>& values) {
  return binaryArray("MS:1000515", "MS:1000521", base64(bytesOf<float>(values)));
}

inline std::string selectedIon(const std::string& terms) {
  return "<selectedIon>" + terms + "</selectedIon>";
}
inline std::string precursor(const std::string& selectedIons) {
  return "<precursor><selectedIonList count=\"1\">" + selectedIons +
         "</selectedIonList><activation>" + cvParam("MS:1000133") + "</activation></precursor>";
}
// A precursor of m/z mz with the given charges.
inline std::string precursorAt(const std::string& mz, const std::vector<int>& charges = {}) {
  // Without charges the ion has just its m/z, and the query takes the search's own charges.
  std::string terms = cvParam("MS:1000744", mz);
  for (int charge : charges) terms += cvParam("MS:1000041", std::to_string(charge));
  return precursor(selectedIon(terms));
}
inline std::string scan(const std::string& terms) { return "<scan>" + terms + "</scan>"; }

// The defaults describe a level 2 spectrum without precursor or arrays. The string members hold
// ready XML, so several elements are given by joining them.
struct MzmlSpectrum {
  // "scan=" and the 1-based position when empty.
  std::string id;
  // The ms level term's value; none when empty.
  std::string level = "2";
  std::string params;      // further spectrum terms, after the ms level
  std::string scans;       // scan elements
  std::string precursors;  // precursor elements
  std::string arrays;      // binaryDataArray elements
};

// An MS/MS spectrum with a precursor and two peaks.
inline MzmlSpectrum msmsSpectrum(const std::string& mz = "500.5") {
  MzmlSpectrum spectrum;
  spectrum.precursors = precursorAt(mz);
  spectrum.arrays = mzArray({200.25, 300.5}) + intensityArray({10, 20});
  return spectrum;
}

inline std::string spectrumXml(const MzmlSpectrum& s, int index) {
  // The id counts from 1 and the index from 0: the first spectrum is "scan=1" with index 0.
  const std::string id = s.id.empty() ? "scan=" + std::to_string(index + 1) : s.id;
  // defaultArrayLength is 0 even when arrays follow. Reader tests search for the end of this start
  // tag to insert a group reference as the first child, so its text and its place as last
  // attribute must stay.
  std::string text = "<spectrum id=\"" + id + "\" index=\"" + std::to_string(index) +
                     "\" defaultArrayLength=\"0\">";
  if (!s.level.empty()) text += cvParam("MS:1000511", s.level);
  text += s.params;
  if (!s.scans.empty()) {
    // Lists are left out when they have no content. Their counts are fixed texts that do not
    // follow the number of elements: several scans still go under count 1.
    text += "<scanList count=\"1\">" + cvParam("MS:1000795") + s.scans + "</scanList>";
  }
  if (!s.precursors.empty()) {
    text += "<precursorList count=\"1\">" + s.precursors + "</precursorList>";
  }
  if (!s.arrays.empty()) {
    text += "<binaryDataArrayList count=\"2\">" + s.arrays + "</binaryDataArrayList>";
  }
  return text + "</spectrum>\n";
}

// groups: referenceableParamGroup elements; indexed: wrapped in indexedmzML.
inline std::string mzmlDocument(const std::vector<MzmlSpectrum>& spectra,
                                const std::string& groups = "", bool indexed = false,
                                const std::string& mzmlAttributes = "") {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (indexed) {
    // The wrapper opened here is closed at the end under the same flag, after the index.
    text += "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n";
  }
  // mzmlAttributes follows the version directly and must begin with a space, as in " id=\"x\"".
  // The two cv elements are repeated value by value in the header test of the mzML reader, so both
  // change together. The sections below keep the order the schema prescribes.
  text += "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\"" + mzmlAttributes +
          ">\n"
          "<cvList count=\"2\"><cv id=\"MS\" fullName=\"PSI-MS\" URI=\"urn:ms\"/>"
          "<cv id=\"UO\" fullName=\"Unit\" URI=\"urn:uo\"/></cvList>\n"
          "<fileDescription><fileContent>" +
          cvParam("MS:1000580") + "</fileContent></fileDescription>\n";
  if (!groups.empty()) {
    text +=
        "<referenceableParamGroupList count=\"1\">" + groups + "</referenceableParamGroupList>\n";
  }
  // The ids sw, ic and dp are referred to further down by softwareRef and the two default
  // references, so they must be renamed in step.
  text += "<softwareList count=\"1\"><software id=\"sw\" version=\"1\">" + cvParam("MS:1000799") +
          "</software></softwareList>\n"
          "<instrumentConfigurationList count=\"1\"><instrumentConfiguration id=\"ic\">" +
          cvParam("MS:1000031") +
          "</instrumentConfiguration></instrumentConfigurationList>\n"
          "<dataProcessingList count=\"1\"><dataProcessing id=\"dp\">"
          "<processingMethod order=\"0\" softwareRef=\"sw\">" +
          cvParam("MS:1000544") +
          "</processingMethod></dataProcessing></dataProcessingList>\n"
          "<run id=\"r\" defaultInstrumentConfigurationRef=\"ic\">"
          "<spectrumList count=\"" +
          std::to_string(spectra.size()) + "\" defaultDataProcessingRef=\"dp\">\n";
  for (std::size_t i = 0; i < spectra.size(); ++i) {
    text += spectrumXml(spectra[i], static_cast<int>(i));
  }
  text += "</spectrumList></run></mzML>\n";
  if (indexed) {
    // The offsets and the checksum are 0, and the document is read all the same: reading does not
    // depend on them.
    text +=
        "<indexList count=\"1\"><index name=\"spectrum\"><offset idRef=\"scan=1\">0</offset>"
        "</index></indexList><indexListOffset>0</indexListOffset>"
        "<fileChecksum>0</fileChecksum></indexedmzML>\n";
  }
  return text;
}

}  // namespace korvex::test
