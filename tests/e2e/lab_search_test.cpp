// The searches a proteomics lab runs every day, through every path the
// program has: one realistic tandem search (trypsin, two missed cleavages,
// carbamidomethyl cysteine fixed, four variable modifications among them
// Oxidation (M) with its neutral loss and a protein N-terminal one, decoys,
// a 1 % false-discovery target, the error-tolerant pass, eight search
// threads) of an MGF peak list and of the same spectra as mzML; a peptide
// mass fingerprint; and a sequence query. Each runs on the command line
// alone, and then through the web server, as a batch task, as a repeat
// search of its own results, split by query and split by sequence on a
// loopback cluster of three nodes, and with Percolator. Every run's results
// file is read back with the results-file reader and compared with the
// command-line run key by key, section by section; the differences each
// path is meant to make are listed in kIntendedDifferences, with why.
//
// One installation (the master, with the E. coli demo database and a small
// BSA database compiled once) and one set of nodes serve every case.
//
// A case that fails today for a fault another issue mends is listed in
// kKnownFaults under that issue's title: it still runs, must still fail, and
// fails the test as soon as it passes, so that its row goes with the mend.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/activated_starter.h"
#include "e2e/apache_server.h"
#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "e2e/http_request.h"
#include "e2e/loopback_cluster.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "summary/summary.h"
#include "support/number_arrays.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;
using tessolin::kx_korvexresfile;

// Cases (the names of the path cases and tests below) that fail today for
// a fault another issue mends, by that issue's title. Remove a row when its
// issue lands.
struct KnownFault {
  const char* issueTitle;
  std::vector<std::string> cases;
};
// Empty while every path gives the command line's results.
const std::vector<KnownFault> kKnownFaults = {};

// What a path is meant to change in the results file, by section and key
// (a regular expression over the whole key); paths: the paths it applies to
// ("*" every path); searches: the search it applies to, by its name
// ("tandem", "fingerprint" …; "*" every search). Everything else must be
// the command-line run's.
struct IntendedDifference {
  const char* paths;
  int section;
  const char* key;
  const char* reason;
  const char* searches = "*";
};
constexpr int kAnyQuery = -1;  // every query section
const IntendedDifference kIntendedDifferences[] = {
    {"*", kx_korvexresfile::kSecHeader, "date|time|exec_time",
     "when the search ran and how long it took"},
    {"*", kx_korvexresfile::kSecIndex, ".*",
     "where each section begins: it moves with any difference in length above it"},
    {"*", kx_korvexresfile::kSecParameters, "FILE",
     "the name of the uploaded peak list, which each path names as its client does"},
    {"mzML", kx_korvexresfile::kSecParameters, "FORMAT", "the mzML run names its format"},
    {"mzML", kx_korvexresfile::kSecParameters, "_mzML\\..*",
     "an mzML peak list's document header is kept with the parameters"},
    {"mzML", kAnyQuery, "index",
     "an MGF spectrum's position in the uploaded file, which mzML's own index stands for"},
    {"mzML", kAnyQuery, "scans",
     "an mzML spectrum is numbered by its position; the MGF names no scan"},
    {"batch", kx_korvexresfile::kSecHeader, "taskid", "a batch search runs as a task"},
    {"repeat", kx_korvexresfile::kSecParameters, "INTERMEDIATE|QUERYLIST",
     "a repeat search names the results file and the queries it searched again"},
    {"split by query", kx_korvexresfile::kSecHeader, "distribution|distribution_decoy",
     "an MS/MS search's distribution counts the entries that no query matched; each node sees "
     "only its own queries, so neither a node's count nor a sum of them is the search's",
     "tandem"},
    {"split by sequence", kx_korvexresfile::kSecHeader, "distribution|distribution_decoy",
     "an MS/MS search's distribution counts the entries that no query matched; a node hands "
     "its score histograms over only with its protein hits, and an MS/MS search keeps none",
     "tandem"},
};

bool appliesTo(const IntendedDifference& difference, const std::string& path,
               const std::string& search) {
  return (std::strcmp(difference.paths, "*") == 0 || path == difference.paths) &&
         (std::strcmp(difference.searches, "*") == 0 || search == difference.searches);
}

// The title of the issue a known-faulty case waits for; null for others.
const char* knownFaultOf(const std::string& testName) {
  for (const KnownFault& fault : kKnownFaults) {
    for (const std::string& name : fault.cases) {
      if (name == testName) return fault.issueTitle;
    }
  }
  return nullptr;
}

// Runs body as the checks of the case name. A known-faulty case's failures
// are caught and shown as expected; a known-faulty case without any fails.
void runCase(const std::string& name, const std::function<void()>& body) {
  const char* issue = knownFaultOf(name);
  if (issue == nullptr) {
    body();
    return;
  }
  ::testing::TestPartResultArray caught;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &caught);
    body();
  }
  int failures = 0;
  for (int i = 0; i < caught.size(); ++i) {
    const ::testing::TestPartResult& result = caught.GetTestPartResult(i);
    if (!result.failed()) continue;
    if (failures++ < 5) {
      std::cout << "[ known fault ] " << (result.file_name() ? result.file_name() : "") << ":"
                << result.line_number() << ": " << result.summary() << "\n";
    }
  }
  if (failures == 0) {
    ADD_FAILURE() << "mended: remove it from the known-faults table (" << name << ", \"" << issue
                  << "\")";
  } else {
    std::cout << "[ known fault ] " << name << " fails as expected (" << failures
              << " failures) until \"" << issue << "\" lands\n";
  }
}

// ---- The searches -----------------------------------------------------

// The variable modifications of the lab's search: Oxidation (M) carries a
// neutral loss in the shipped Unimod file; Acetyl is a protein N-terminal one.
const char* const kVariableMods[] = {"Oxidation (M)", "Acetyl (Protein N-term)", "Deamidated (NQ)",
                                     "Gln->pyro-Glu (N-term Q)"};
// Enough spectra for matches of every kind, few enough that a search takes
// seconds.
constexpr int kSpectra = 40;

Fields withVariableMods(Fields form) {
  for (const char* mod : kVariableMods) form.emplace_back("IT_MODS", mod);
  return form;
}

Fields tandemForm() {
  Fields form = with(searchForm(), "DB", "ecoli");
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"PFA", "2"},
                                    {"MODS", "Carbamidomethyl (C)"},
                                    {"CHARGE", "2+ and 3+"},
                                    {"DECOY", "1"},
                                    {"TARGET_FDR_PERCENT", "1"},
                                    {"ERRORTOLERANT", "1"},
                                    {"COM", "lab search"}}) {
    form = with(form, name, value);
  }
  return withVariableMods(form);
}

// The lab's tandem search made error tolerant by hand over a few E. coli
// entries the spectra match: one pass, the listed entries searched with
// every modification.
const char* const kListedEntries = "\"VIMSS14262\",\"VIMSS15206\",\"VIMSS15377\"";
constexpr int kListedEntryCount = 3;

Fields manualErrorTolerantForm() { return with(tandemForm(), "ACCESSION", kListedEntries); }

Fields fingerprintLabForm() {
  return withVariableMods(with(with(fingerprintForm(), "DECOY", "1"), "PFA", "2"));
}

// Three E. coli peptides the tandem search identifies, by their [M+H]+:
// one with an N-terminal pattern, two with a composition (three queries, so
// that each node of a split by query has one).
Fields sequenceQueryForm() {
  Fields form = tandemForm();
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"SEARCH", "SQ"},
                                    {"ERRORTOLERANT", "0"},
                                    {"TOL", "20"},
                                    {"CHARGE", "1+"}}) {
    form = with(form, name, value);
  }
  form.emplace_back("QUE",
                    "1195.614 seq(n-IIVD)\n1464.758 comp(2[E]1[K])\n"
                    "1438.6346 comp(3[G]1[W])");
  return form;
}

// The spectra of an MGF peak list as mzML: the same peaks as 64-bit
// floats, the retention time in seconds, the precursor m/z and charge, the
// title as the spectrum's title term.
std::string term(const char* accession, const std::string& value = "", const char* unit = nullptr) {
  std::string text =
      std::string("<cvParam cvRef=\"MS\" accession=\"") + accession + "\" name=\"t\"";
  if (!value.empty()) text += " value=\"" + value + "\"";
  if (unit != nullptr) text += std::string(" unitCvRef=\"UO\" unitName=\"") + unit + "\"";
  return text + "/>";
}

std::string doubles(const std::vector<double>& values) {
  std::string bytes(values.size() * sizeof(double), '\0');
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return base64(bytes);
}

std::string array(const char* kind, const std::vector<double>& values) {
  const std::string text = doubles(values);
  return "<binaryDataArray encodedLength=\"" + std::to_string(text.size()) + "\">" + term(kind) +
         term("MS:1000523") + term("MS:1000576") + "<binary>" + text +
         "</binary></binaryDataArray>";
}

std::string asMzml(const std::string& mgf) {
  struct Spectrum {
    std::map<std::string, std::string> fields;
    std::vector<double> mz, intensity;
  };
  std::vector<Spectrum> spectra;
  std::istringstream lines(mgf);
  for (std::string line; std::getline(lines, line);) {
    if (line == "BEGIN IONS") {
      spectra.emplace_back();
    } else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
      spectra.back().fields[line.substr(0, equals)] = line.substr(equals + 1);
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      std::istringstream peak(line);
      double mz = 0, intensity = 0;
      peak >> mz >> intensity;
      spectra.back().mz.push_back(mz);
      spectra.back().intensity.push_back(intensity);
    }
  }
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
      "version=\"1.1.0\"><cvList count=\"2\"><cv id=\"MS\" fullName=\"PSI-MS\" URI=\"urn:ms\"/>"
      "<cv id=\"UO\" fullName=\"Unit\" URI=\"urn:uo\"/></cvList><fileDescription><fileContent>" +
      term("MS:1000580") +
      "</fileContent></fileDescription><softwareList count=\"1\"><software id=\"sw\" "
      "version=\"1\">" +
      term("MS:1000799") +
      "</software></softwareList><instrumentConfigurationList count=\"1\">"
      "<instrumentConfiguration id=\"ic\">" +
      term("MS:1000031") +
      "</instrumentConfiguration></instrumentConfigurationList><dataProcessingList count=\"1\">"
      "<dataProcessing id=\"dp\"><processingMethod order=\"0\" softwareRef=\"sw\">" +
      term("MS:1000544") +
      "</processingMethod></dataProcessing></dataProcessingList><run id=\"r\" "
      "defaultInstrumentConfigurationRef=\"ic\"><spectrumList count=\"" +
      std::to_string(spectra.size()) + "\" defaultDataProcessingRef=\"dp\">\n";
  for (std::size_t i = 0; i < spectra.size(); ++i) {
    const Spectrum& s = spectra[i];
    std::string charge = s.fields.count("CHARGE") ? s.fields.at("CHARGE") : "";
    if (!charge.empty() && charge.back() == '+') charge.pop_back();
    std::string precursor = s.fields.at("PEPMASS");
    precursor = precursor.substr(0, precursor.find(' '));
    text += "<spectrum id=\"scan=" + std::to_string(i + 1) + "\" index=\"" + std::to_string(i) +
            "\" defaultArrayLength=\"" + std::to_string(s.mz.size()) + "\">" +
            term("MS:1000511", "2") +
            (s.fields.count("TITLE") ? term("MS:1000796", s.fields.at("TITLE")) : "") +
            "<scanList count=\"1\">" + term("MS:1000795") + "<scan>" +
            term("MS:1000016", s.fields.at("RTINSECONDS"), "second") +
            "</scan></scanList><precursorList count=\"1\"><precursor><selectedIonList "
            "count=\"1\"><selectedIon>" +
            term("MS:1000744", precursor) + (charge.empty() ? "" : term("MS:1000041", charge)) +
            "</selectedIon></selectedIonList><activation>" + term("MS:1000133") +
            "</activation></precursor></precursorList><binaryDataArrayList count=\"2\">" +
            array("MS:1000514", s.mz) + array("MS:1000515", s.intensity) +
            "</binaryDataArrayList></spectrum>\n";
  }
  return text + "</spectrumList></run></mzML>\n";
}

// ---- Reading results back ---------------------------------------------

// Every key and value of a section (one query's when section is kSecQuery),
// in file order, through the results reader.
std::vector<std::pair<std::string, std::string>> sectionLines(kx_korvexresfile& file, int section,
                                                              int query = 0) {
  std::vector<std::pair<std::string, std::string>> lines;
  int hint = 0;
  std::int64_t offset = 0, end = 0;
  for (int ordinal = 1;; ++ordinal) {
    if (section == kx_korvexresfile::kSecQuery) {
      std::string value;
      const std::string key = file.getQueryKeyValue(query, ordinal, &hint, &offset, &end, value);
      if (key.empty() && hint != ordinal + 1) break;
      lines.emplace_back(key, value);
    } else {
      const std::string key = file.getSectionKey(section, ordinal, &hint, &offset);
      if (key.empty() && hint != ordinal + 1) break;
      lines.emplace_back(key, file.getSectionString(section, key.c_str()));
    }
  }
  return lines;
}

bool intended(const std::string& path, const std::string& search, int section,
              const std::string& key) {
  for (const IntendedDifference& difference : kIntendedDifferences) {
    if (!appliesTo(difference, path, search)) continue;
    const bool sectionMatches =
        difference.section == section ||
        (difference.section == kAnyQuery && section == kx_korvexresfile::kSecQuery);
    if (sectionMatches && std::regex_match(key, std::regex(difference.key))) return true;
  }
  return false;
}

std::map<std::string, std::string> keyed(
    const std::vector<std::pair<std::string, std::string>>& lines) {
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : lines) values.emplace(key, value);
  return values;
}

// Compares one section (or query) of two files key by key.
void expectSameSection(kx_korvexresfile& expected, kx_korvexresfile& actual,
                       const std::string& path, const std::string& search, int section,
                       int query = 0) {
  const auto one = keyed(sectionLines(expected, section, query));
  const auto other = keyed(sectionLines(actual, section, query));
  const std::string where = "section " + std::to_string(section) +
                            (query > 0 ? " query " + std::to_string(query) : std::string());
  int shown = 0;
  for (const auto& [key, value] : one) {
    if (intended(path, search, section, key)) continue;
    const auto found = other.find(key);
    if (found == other.end()) {
      ADD_FAILURE() << path << ": " << where << " lacks " << key << "=" << value;
    } else if (found->second != value) {
      ADD_FAILURE() << path << ": " << where << " " << key << "=" << found->second
                    << "\n  the command line's: " << value;
    } else {
      continue;
    }
    if (++shown == 10) return;  // enough to see what went wrong
  }
  for (const auto& [key, value] : other) {
    if (!intended(path, search, section, key) && !one.contains(key) && shown++ < 10) {
      ADD_FAILURE() << path << ": " << where << " has " << key << "=" << value
                    << ", which the command line's has not";
    }
  }
}

// Every section and every query of actual as expected's, but for the
// intended differences of path.
void expectSameResults(const fs::path& expected, const fs::path& actual, const std::string& path,
                       const std::string& search) {
  kx_korvexresfile one(expected.c_str(), 0, nullptr);
  kx_korvexresfile other(actual.c_str(), 0, nullptr);
  ASSERT_TRUE(one.isOk()) << one.getLastErrorString();
  ASSERT_TRUE(other.isOk()) << path << ": " << other.getLastErrorString();
  // Every path writes a whole file whose sections agree with its header.
  EXPECT_EQ(one.getInconsistency() + one.getIncompleteness(), "");
  EXPECT_EQ(other.getInconsistency() + other.getIncompleteness(), "") << path;
  ASSERT_EQ(other.getNumQueries(), one.getNumQueries()) << path;
  for (int section = 0; section < kx_korvexresfile::kNumSections; ++section) {
    if (section == kx_korvexresfile::kSecQuery) continue;
    expectSameSection(one, other, path, search, section);
  }
  for (int query = 1; query <= one.getNumQueries(); ++query) {
    expectSameSection(one, other, path, search, kx_korvexresfile::kSecQuery, query);
  }
}

// The site letters a modification's title names: "M" of "Oxidation (M)";
// "N-term" and "C-term" stand for the peptide's ends.
std::string siteOf(const std::string& title) {
  const std::size_t open = title.rfind('(');
  return open == std::string::npos ? std::string()
                                   : title.substr(open + 1, title.size() - open - 2);
}

// The position a modification string's code may stand at under site: the
// ends (0 and length + 1) for terminal ones, residues of the named letters.
bool fitsSite(const std::string& site, const std::string& peptide, std::size_t position) {
  if (site.find("N-term") != std::string::npos) {
    const std::string residues = site.substr(site.find("N-term") + 6);
    const std::string letters =
        residues.empty() ? "" : residues.substr(residues.find_first_not_of(' '));
    return position == 0 && (letters.empty() || letters.find(peptide[0]) != std::string::npos);
  }
  if (site.find("C-term") != std::string::npos) return position == peptide.size() + 1;
  return position >= 1 && position <= peptide.size() &&
         site.find(peptide[position - 1]) != std::string::npos;
}

// The masses section names every variable modification of the search under
// its own code ("delta<n>=mass,title"), and every code a modification
// string of the peptides sections uses names a modification of that site.
void expectMassesDescribeModifications(const fs::path& results) {
  kx_korvexresfile file(results.c_str(), 0, nullptr);
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  std::map<char, std::string> titles;  // by code: '1' is delta1, 'A' delta10
  std::set<std::string> named;
  for (int n = 1; n <= 35; ++n) {
    const std::string value =
        file.getSectionString(kx_korvexresfile::kSecMasses, ("delta" + std::to_string(n)).c_str());
    if (value.empty()) continue;
    const std::string title = value.substr(value.find(',') + 1);
    titles[static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10)] = title;
    named.insert(title);
  }
  for (const char* mod : kVariableMods)
    EXPECT_TRUE(named.contains(mod)) << mod << " has no delta line";
  EXPECT_FALSE(file.getSectionString(kx_korvexresfile::kSecMasses, "FixedMod1").empty());
  int placed = 0;
  for (const int section : {kx_korvexresfile::kSecPeptides, kx_korvexresfile::kSecDecoyPeptides}) {
    for (int q = 1; q <= file.getNumQueries(); ++q) {
      for (int rank = 1; rank <= 10; ++rank) {
        const std::string key = "q" + std::to_string(q) + "_p" + std::to_string(rank);
        std::vector<std::string> fields;
        std::istringstream value(file.getSectionString(section, key.c_str()));
        for (std::string field; std::getline(value, field, ',') && fields.size() < 7;) {
          fields.push_back(field);
        }
        if (fields.size() < 7) break;
        const std::string& peptide = fields[4];
        const std::string& mods = fields[6];
        for (std::size_t position = 0; position < mods.size(); ++position) {
          if (mods[position] == '0') continue;
          ++placed;
          const auto title = titles.find(mods[position]);
          if (title == titles.end()) {
            ADD_FAILURE() << key << " " << peptide << " " << mods << ": code " << mods[position]
                          << " has no delta line";
          } else {
            EXPECT_TRUE(fitsSite(siteOf(title->second), peptide, position))
                << key << " " << peptide << " " << mods << ": " << title->second << " at "
                << position;
          }
        }
      }
    }
  }
  EXPECT_GT(placed, 0) << "no match carries a variable modification";
}

// ---- The installation and the paths ------------------------------------

// kRescored: the tandem search without the error-tolerant pass, which
// Percolator cannot rescore.
enum class Kind { kTandem, kRescored, kFingerprint, kSequenceQuery, kManualErrorTolerant };

constexpr int kNodes = 3;
constexpr int kThreads = 8;
// A lab that searches error-tolerantly with four variable modifications
// raises the limit of two that the error-tolerant pass allows by default.
// A repeat search reads its peaks back from the results file, whose
// intensities keep IntensitySigFigs digits (two by default): a lab that
// repeats unchanged queries and wants their first scores keeps every digit.
const std::vector<std::string> kLabOptions = {"MaxEtVarMods 4", "IntensitySigFigs 17"};

class LabSearch : public ::testing::Test {
 protected:
  // One installation for both suites (the cases and the paths), removed
  // when every test has run.
  static void SetUpTestSuite() {
    if (s != nullptr) return;
    s = new Shared();
    s->install();
    ::testing::AddGlobalTestEnvironment(new Removal());
  }
  struct Removal : ::testing::Environment {
    void TearDown() override {
      delete s;
      s = nullptr;
    }
  };

  void SetUp() override { ASSERT_TRUE(s->installed) << "the installation could not be made"; }

  // The request of kind, with the form and peak list its searches share.
  static std::string body(Kind kind) {
    switch (kind) {
      case Kind::kTandem:
        return multipart(tandemForm(), s->peaks);
      case Kind::kRescored:
        return multipart(with(tandemForm(), "ERRORTOLERANT", "0"), s->peaks);
      case Kind::kFingerprint:
        return multipart(fingerprintLabForm(), massList("e2e/pmf_bsa_albumin.txt"));
      case Kind::kSequenceQuery:
        return multipartWithoutFile(sequenceQueryForm());
      case Kind::kManualErrorTolerant:
        return multipart(manualErrorTolerantForm(), s->peaks);
    }
    return {};
  }

  // The command-line run of kind, made once.
  static fs::path standalone(Kind kind) {
    const fs::path results = s->master.data() / ("standalone-" + name(kind) + ".dat");
    if (!fs::exists(results)) {
      useStandalone();
      const ChildOutcome outcome = s->master.search(results, body(kind), kSearchBoundary);
      EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    }
    return results;
  }

  static std::string name(Kind kind) {
    switch (kind) {
      case Kind::kTandem:
        return "tandem";
      case Kind::kRescored:
        return "rescored";
      case Kind::kFingerprint:
        return "fingerprint";
      case Kind::kSequenceQuery:
        return "sequence-query";
      case Kind::kManualErrorTolerant:
        return "manual-error-tolerant";
    }
    return {};
  }

  static void useStandalone(std::vector<std::string> options = {}) {
    options.insert(options.end(), kLabOptions.begin(), kLabOptions.end());
    s->master.writeKorvexDat(options, s->databases);
    fs::remove(s->master.config() / "iam.dat");
  }
  static void useCluster() {
    s->master.writeKorvexDat(
        kLabOptions, s->databases,
        {"Enabled 1", kClusterMasterLine, "SubClusterSet 0 " + std::to_string(kNodes)});
    writeFile(s->master.config() / "iam.dat", "-1\n");
  }

  // A command-line run of body with the mode word into results.
  static ChildOutcome run(const fs::path& results, const std::string& request, int mode,
                          const char* how = "-commandline") {
    const fs::path file = s->master.data() / "request.txt";
    writeFile(file, request);
    return s->master.run({std::to_string(mode), how, "-f", results.string()},
                         requestEnvironment(request.size()), "nph-korvex", file);
  }

  // The path's run of kind compared with the command line's; the command
  // line's run must stand first, also for a case that waits for a mend.
  void expectLikeStandalone(Kind kind, const std::string& path, const std::string& caseName) {
    const fs::path expected = standalone(kind);
    ASSERT_TRUE(fs::exists(expected));
    runCase(caseName, [&] {
      const fs::path results = s->master.data() / (name(kind) + "-" + path + ".dat");
      ASSERT_NO_FATAL_FAILURE(searchBy(kind, path, results));
      expectSameResults(expected, results, path, name(kind));
    });
  }

  void searchBy(Kind kind, const std::string& path, const fs::path& results) {
    if (path == "mzML") {
      useStandalone();
      const std::string request =
          multipart(with(tandemForm(), "FORMAT", "mzML (.mzML)"), asMzml(s->peaks));
      const ChildOutcome outcome = s->master.search(results, request, kSearchBoundary);
      ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    } else if (path == "batch") {
      useStandalone();
      const ChildOutcome outcome = run(results, body(kind), 1, "-batch");
      ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    } else if (path == "repeat") {
      useStandalone();
      Fields form =
          with(tandemForm(), "INTERMEDIATE", "../data/" + standalone(kind).filename().string());
      form.emplace_back("QUERYLIST", "ALL");
      const ChildOutcome outcome =
          s->master.search(results, multipartWithoutFile(form), kSearchBoundary);
      ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    } else if (path == "web") {
      searchOnTheWeb(kind, results);
    } else if (path == "split by query" || path == "split by sequence") {
      if (s->nodes.empty()) GTEST_SKIP() << s->noCluster;
      useCluster();
      const int mode = kClusterRun | (path == "split by query" ? kSplitByQuery : 0) | 1;
      const ChildOutcome outcome = run(results, body(kind), mode);
      ASSERT_EQ(outcome.exitCode, 0) << outcome.output << s->logs();
    } else if (path == "one thread") {
      // The lab's search where its databases run one search thread each:
      // the peak lists, chunks and query sections are then read, prepared
      // and written on the search's own threads, with the same results.
      s->master.writeKorvexDat(kLabOptions, {databaseLine("ecoli", "AA", "_*.fasta", 1),
                                             databaseLine("bsa", "AA", "_*.fasta", 1)});
      fs::remove(s->master.config() / "iam.dat");
      const ChildOutcome outcome = s->master.search(results, body(kind), kSearchBoundary);
      ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    } else if (path == "Percolator") {
      useStandalone(percolatorOptions());
      const ChildOutcome outcome = s->master.search(results, body(kind), kSearchBoundary);
      ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    } else {
      FAIL() << "no path " << path;
    }
  }

  static std::vector<std::string> percolatorOptions() {
    const char* program = std::getenv("KORVEX_PERCOLATOR_PROGRAM");
    return {"Percolator 1", "PercolatorMinQueries 10", "PercolatorMinSequences 10",
            "CacheDirectory ../data/cache",
            std::string("ExecAfterSearch_1 waitfor:0;logging:3;percolator:1,Rescoring,") +
                (program != nullptr ? program : "korvex-percolator") + " $PercolatorExeFlags"};
  }

  // The request posted to the private Apache serving the master's cgi/, as
  // a client program posts it; the answer names the results file.
  static void searchOnTheWeb(Kind kind, const fs::path& results) {
    if (const auto why = ApacheServer::unavailableReason()) GTEST_SKIP() << *why;
    useStandalone();
    std::vector<FormPart> parts;
    const Fields form = kind == Kind::kTandem        ? tandemForm()
                        : kind == Kind::kFingerprint ? fingerprintLabForm()
                                                     : sequenceQueryForm();
    for (const auto& [name, value] : form) parts.push_back({name, value, ""});
    if (kind == Kind::kTandem) parts.push_back({"FILE", s->peaks, "peaks.mgf"});
    if (kind == Kind::kFingerprint) {
      parts.push_back({"FILE", massList("e2e/pmf_bsa_albumin.txt"), "masses.txt"});
    }
    // Started for the request, so that it hands the server's user every
    // file the earlier runs made.
    const ApacheServer server(s->master);
    ASSERT_TRUE(server.started());
    const HttpAnswer answer = httpPost(server.scriptUrl("nph-korvex?1+-commandline"), parts);
    ASSERT_EQ(answer.error, "");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(answer.body, match, std::regex("SUCCESS\n([^\n]+)\n")))
        << answer.body << server.errorLog();
    fs::copy_file(s->master.data() / match[1].str(), results, fs::copy_options::overwrite_existing);
  }

  struct Shared {
    EngineTree master;
    std::vector<std::unique_ptr<EngineTree>> nodes;
    std::vector<std::unique_ptr<ActivatedStarter>> starters;
    std::vector<std::string> databases = {databaseLine("ecoli", "AA", "_*.fasta", kThreads),
                                          databaseLine("bsa", "AA", "_*.fasta", kThreads)};
    std::string peaks;
    std::string noCluster;
    bool installed = false;

    void install() {
      peaks = firstSpectra(readGzipFile(demoData("Ecoli_MS2_small.mgf.gz")), kSpectra);
      if (!installDatabases(master)) return;
      installed = true;
      if (findInPath("systemd-socket-activate").empty()) {
        noCluster = "systemd-socket-activate is missing (Debian package systemd)";
        return;
      }
      std::string nodeList;
      for (int i = 0; i < kNodes; ++i) {
        nodes.push_back(std::make_unique<EngineTree>());
        EngineTree& node = *nodes.back();
        if (!installDatabases(node)) {
          installed = false;
          return;
        }
        writeNodeKorvexDat(node, databases, {}, {}, kLabOptions);
        writeFile(node.config() / "iam.dat", "0\n");
        starters.push_back(std::make_unique<ActivatedStarter>(node));
        if (!starters.back()->listening()) {
          installed = false;
          return;
        }
        nodeList += nodeListLine(i, starters.back()->port(), node.root());
      }
      writeFile(master.config() / "nodelist.txt", nodeList);
      // The step a lab runs on the master once its nodes hold the
      // databases: it gives each node its part of each.
      useCluster();
      const ChildOutcome shared = shareDatabasesAmongNodes(master);
      if (shared.exitCode != 0) {
        ADD_FAILURE() << "the share step failed: " << shared.output << logs();
        installed = false;
      }
    }

    // The shipped Unimod file (the error-tolerant pass's modifications,
    // Oxidation's neutral loss) and both databases, compiled.
    static bool installDatabases(EngineTree& tree) {
      tree.installShippedUnimod();
      const fs::path ecoli = tree.root() / "ecoli.fasta";
      const fs::path bsa = tree.root() / "bsa.fasta";
      writeFile(ecoli, readGzipFile(demoData("ecoli_k12.fasta.gz")));
      writeFile(bsa, readGzipFile(testDataPath("e2e/bsa_subset.fasta.gz")));
      return tree.addDatabase("ecoli", ecoli) && tree.addDatabase("bsa", bsa);
    }

    std::string logs() const {
      std::string text;
      for (const fs::path& log : {master.root() / "logs/errorlog.txt"}) {
        if (fs::exists(log)) text += "\nmaster: " + readFile(log);
      }
      for (const auto& node : nodes) {
        for (const char* name : {"logs/errorlog.txt", "logs/starter.log"}) {
          if (fs::exists(node->root() / name)) text += "\nnode: " + readFile(node->root() / name);
        }
      }
      return text;
    }
  };

  static inline Shared* s = nullptr;
};

// ---- The cases ---------------------------------------------------------

TEST_F(LabSearch, TandemFindsConfidentModifiedMatches) {
  runCase("TandemFindsConfidentModifiedMatches", [] {
    const fs::path results = standalone(Kind::kTandem);
    kx_korvexresfile file(results.c_str(), 0, nullptr);
    ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
    EXPECT_EQ(file.getNumQueries(), kSpectra);
    EXPECT_EQ(file.getSectionString(kx_korvexresfile::kSecParameters, "TARGET_FDR_PERCENT"), "1");
    EXPECT_GT(file.getSectionInt(kx_korvexresfile::kSecHeader, "et_sequences"), 0);
    summary::SearchSummary found;
    std::string error;
    ASSERT_TRUE(summary::summarise(results.string(), 1.0, 5, found, error)) << error;
    EXPECT_GT(found.psms, 10) << "matches at 1 % FDR";
  });
}

TEST_F(LabSearch, TandemMassesSectionNamesEveryModification) {
  const fs::path results = standalone(Kind::kTandem);
  ASSERT_TRUE(fs::exists(results));
  runCase("TandemMassesSectionNamesEveryModification",
          [&] { expectMassesDescribeModifications(results); });
}

// Percolator (on the search without its error-tolerant pass, which it
// cannot rescore): the results file is the command line's, and the
// rescoring's own results are found from the results file's installation.
TEST_F(LabSearch, TandemWithPercolator) {
  expectLikeStandalone(Kind::kRescored, "Percolator", "TandemWithPercolator");
  runCase("TandemWithPercolator", [] {
    const fs::path results = s->master.data() / "rescored-Percolator.dat";
    summary::SearchSummary rescored;
    std::string error;
    ASSERT_TRUE(summary::summariseRescored(
        results.string(), summary::installationConfig(results.string()), 1.0, 5, rescored, error))
        << error;
    EXPECT_GT(rescored.psms, 0);
    // Run silent as korvex.dat runs it, the rescoring still says what it
    // chose and how steady it was, beside its results.
    ASSERT_EQ(rescored.rescoringReport.size(), 3u);
    EXPECT_TRUE(rescored.rescoringReport[0].starts_with("result: the "))
        << rescored.rescoringReport[0];
    EXPECT_TRUE(rescored.rescoringReport[1].starts_with("stability: "))
        << rescored.rescoringReport[1];
  });
}

// The fingerprint finds albumin and the sequence query an E. coli peptide
// by its composition: the command-line runs every other path is compared
// with.
TEST_F(LabSearch, FingerprintAndSequenceQueryFindTheirProteins) {
  runCase("FingerprintAndSequenceQueryFindTheirProteins", [] {
    const std::string summary =
        "\n" + resultsSection(readFile(standalone(Kind::kFingerprint)), "summary");
    EXPECT_TRUE(sectionValue(summary, "h1").starts_with("P02769")) << summary.substr(0, 2000);
    const std::string hits =
        "\n" + resultsSection(readFile(standalone(Kind::kSequenceQuery)), "summary");
    EXPECT_NE(hits.find(",DGYADGWAQAGTAR,"), std::string::npos) << hits.substr(0, 2000);
  });
}

// korvex-summary (the built program, KORVEX_SUMMARY_PROGRAM) in a child
// whose temporary folder is temporary, standard error joined to its output.
ChildOutcome runSummary(const fs::path& work, const fs::path& temporary,
                        std::vector<std::string> arguments) {
  const char* program = std::getenv("KORVEX_SUMMARY_PROGRAM");
  EXPECT_NE(program, nullptr) << "KORVEX_SUMMARY_PROGRAM is not set";
  if (program == nullptr) return {};
  arguments.insert(arguments.begin(), "korvex-summary");
  return runInChild(work, [&] {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::setenv("TMPDIR", temporary.c_str(), 1);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::execv(program, argv.data());
  });
}

// korvex-summary on the lab's search as a lab runs it: beside each count
// the rate its cut reaches (the threshold search may take up to twice the
// target). On a copy cut among its query sections: the file called
// incomplete before any figure, every figure labelled partial, exit code 3,
// and the match table likewise; on one whose header counts fewer queries
// than it holds, inconsistent, exit code 4. No run writes to the temporary folder: the
// installation's cache holds the index.
TEST_F(LabSearch, SummaryTellsTheRateReachedAndCallsACutFileIncomplete) {
  runCase("SummaryTellsTheRateReachedAndCallsACutFileIncomplete", [] {
    const fs::path results = standalone(Kind::kTandem);
    const fs::path work = s->master.root() / "summary-work";
    const fs::path temporary = s->master.root() / "summary-tmp";
    fs::create_directories(work);
    fs::create_directories(temporary);
    summary::SearchSummary found;
    std::string error;
    ASSERT_TRUE(summary::summarise(results.string(), std::nullopt, 5, found, error)) << error;
    ASSERT_TRUE(found.reached);
    const ChildOutcome whole = runSummary(work, temporary, {results.string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    const std::regex counts(
        "\nPeptide matches: +([0-9]+) at the 1 % target \\(([0-9]+) decoys?: ([0-9.]+) %; "
        "expectation <= [0-9.e-]+\\)\n"
        "Proteins: +([0-9]+) at the 1 % target \\(([0-9]+) decoy proteins?: ([0-9.]+) %\\)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(whole.output, match, counts)) << whole.output;
    EXPECT_EQ(std::stoi(match[1]), found.psms);
    EXPECT_EQ(std::stoi(match[2]), found.decoys);
    EXPECT_NEAR(std::stod(match[3]), 100.0 * found.decoys / found.psms, 0.005);
    EXPECT_LE(std::stod(match[3]), 2.0);
    EXPECT_EQ(std::stoi(match[4]), found.proteins);
    EXPECT_EQ(std::stoi(match[5]), found.decoyProteins);

    const std::string text = readFile(results);
    const std::size_t cut = text.rfind("\n--", text.find("name=\"query21\""));
    ASSERT_NE(cut, std::string::npos);
    const fs::path cutFile = s->master.data() / "cut-tandem.dat";
    writeFile(cutFile, text.substr(0, cut + 1));
    const std::string incomplete =
        "it lacks its index section and it holds 20 of the 40 query sections its header counts";
    const ChildOutcome partial = runSummary(work, temporary, {cutFile.string()});
    EXPECT_EQ(partial.exitCode, 3) << partial.output;
    EXPECT_TRUE(partial.output.starts_with("Incomplete results file: " + incomplete +
                                           "; every figure below is partial\n"))
        << partial.output;
    EXPECT_NE(partial.output.find("\nPartial spectra searched:  20\n"), std::string::npos)
        << partial.output;
    EXPECT_EQ(partial.output.find("\nSpectra searched"), std::string::npos) << partial.output;
    const ChildOutcome table = runSummary(work, temporary, {"--table", cutFile.string()});
    EXPECT_EQ(table.exitCode, 3) << table.output;
    EXPECT_TRUE(table.output.starts_with("korvex-summary: " + cutFile.string() +
                                         " is incomplete (" + incomplete +
                                         "): the table holds only what it has\n"))
        << table.output;
    EXPECT_GT(std::count(table.output.begin(), table.output.end(), '\t'), 20) << table.output;

    // A copy whose header counts fewer queries than it holds is called
    // inconsistent before any figure, with exit code 4, by the summary and
    // its match table.
    std::string fewer = text;
    const std::size_t count = fewer.find("\nqueries=40\n");
    ASSERT_NE(count, std::string::npos);
    fewer.replace(count, 12, "\nqueries=30\n");
    const fs::path fewerFile = s->master.data() / "fewer-tandem.dat";
    writeFile(fewerFile, fewer);
    const std::string inconsistent =
        "it holds query sections up to query40 where its header counts 30 queries";
    const ChildOutcome edited = runSummary(work, temporary, {fewerFile.string()});
    EXPECT_EQ(edited.exitCode, 4) << edited.output;
    EXPECT_TRUE(edited.output.starts_with("Inconsistent results file: " + inconsistent +
                                          "; every figure below may count what its search "
                                          "never wrote\n"))
        << edited.output;
    const ChildOutcome editedTable = runSummary(work, temporary, {"--table", fewerFile.string()});
    EXPECT_EQ(editedTable.exitCode, 4) << editedTable.output;
    EXPECT_TRUE(editedTable.output.starts_with(
        "korvex-summary: " + fewerFile.string() + " is inconsistent (" + inconsistent +
        "): the table may hold what its search never wrote\n"))
        << editedTable.output;

    EXPECT_TRUE(fs::is_empty(temporary));
    int indexes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(s->master.data() / "cache")) {
      indexes += entry.path().extension() == ".cdb" ? 1 : 0;
    }
    EXPECT_GE(indexes, 2);
  });
}

// A search made error tolerant by hand counts the entries it lists as its
// error-tolerant sequences: the command-line run every cluster path is
// compared with.
TEST_F(LabSearch, ManualErrorTolerantCountsTheListedEntries) {
  runCase("ManualErrorTolerantCountsTheListedEntries", [] {
    kx_korvexresfile file(standalone(Kind::kManualErrorTolerant).c_str(), 0, nullptr);
    ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
    EXPECT_EQ(file.getSectionInt(kx_korvexresfile::kSecHeader, "et_sequences"), kListedEntryCount);
  });
}

// Each search through each path, compared with its command-line run.
struct PathCase {
  Kind kind;
  const char* path;
  const char* name;  // the case's name, as the known-faults table names it
};
const PathCase kPathCases[] = {
    {Kind::kTandem, "mzML", "TandemFromMzml"},
    {Kind::kTandem, "one thread", "TandemOnOneThread"},
    {Kind::kTandem, "web", "TandemOnTheWeb"},
    {Kind::kTandem, "batch", "TandemAsBatch"},
    {Kind::kTandem, "repeat", "TandemRepeatSearch"},
    {Kind::kTandem, "split by query", "TandemSplitByQuery"},
    {Kind::kTandem, "split by sequence", "TandemSplitBySequence"},
    {Kind::kFingerprint, "web", "FingerprintOnTheWeb"},
    {Kind::kFingerprint, "split by query", "FingerprintSplitByQuery"},
    {Kind::kFingerprint, "split by sequence", "FingerprintSplitBySequence"},
    {Kind::kSequenceQuery, "web", "SequenceQueryOnTheWeb"},
    {Kind::kSequenceQuery, "split by query", "SequenceQuerySplitByQuery"},
    {Kind::kSequenceQuery, "split by sequence", "SequenceQuerySplitBySequence"},
    {Kind::kManualErrorTolerant, "split by query", "ManualErrorTolerantSplitByQuery"},
    {Kind::kManualErrorTolerant, "split by sequence", "ManualErrorTolerantSplitBySequence"},
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class LabSearchPath : public LabSearch, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LabSearchPath, GivesTheCommandLinesResults) {
  expectLikeStandalone(GetParam().kind, GetParam().path, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Lab, LabSearchPath, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex::test
