// Where a search's spectra and sequences come from, through the real
// nph-korvex: the same planted spectra written in each peak-list format the
// engine reads, two databases searched at once, the queries of an earlier
// results file searched again, and a peak list fetched from a URL.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/command_line_search.h"
#include "support/loopback_http_server.h"
#include "support/number_arrays.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

constexpr double kProton = 1.007276035;

struct Peak {
  double mz;
  double intensity;
};

struct Spectrum {
  std::string title;
  double mz = 0.0;
  int charge = 0;
  std::vector<Peak> peaks;
};

// The spectra of a generic peak list whose blocks give TITLE, PEPMASS and
// CHARGE before their peaks.
std::vector<Spectrum> spectraOf(const std::string& mgf) {
  std::vector<Spectrum> spectra;
  std::istringstream lines(mgf);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("BEGIN IONS")) {
      spectra.emplace_back();
    } else if (line.starts_with("TITLE=")) {
      spectra.back().title = line.substr(6);
    } else if (line.starts_with("PEPMASS=")) {
      spectra.back().mz = std::stod(line.substr(8));
    } else if (line.starts_with("CHARGE=")) {
      spectra.back().charge = std::stoi(line.substr(7));
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      Peak peak{};
      std::istringstream(line) >> peak.mz >> peak.intensity;
      spectra.back().peaks.push_back(peak);
    }
  }
  return spectra;
}

std::string printed(const char* format, double a, double b = 0.0, double c = 0.0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Each writer gives the spectra in one format; the single-spectrum formats
// write the first one, whose precursor the form then names.
std::string asDta(const std::vector<Spectrum>& spectra) {
  std::string text;
  for (const Spectrum& s : spectra) {
    text += printed("%.5f %.0f\n", (s.mz - kProton) * s.charge + kProton, s.charge);
    for (const Peak& p : s.peaks) text += printed("%.4f %.0f\n", p.mz, p.intensity);
    text += "\n";
  }
  return text;
}

std::string asPkl(const std::vector<Spectrum>& spectra) {
  std::string text;
  for (const Spectrum& s : spectra) {
    text += printed("%.5f 1000 %.0f\n", s.mz, s.charge);
    for (const Peak& p : s.peaks) text += printed("%.4f %.0f\n", p.mz, p.intensity);
    text += "\n";
  }
  return text;
}

std::string asAsc(const std::vector<Spectrum>& spectra) {
  std::string text;
  for (const Spectrum& s : spectra) {
    text += "LIST: " + s.title + "\nMode: + c " + printed("%.5f", s.mz) + " ms2\n  No.  m/z  int\n";
    int number = 0;
    for (const Peak& p : s.peaks) text += printed("%.0f %.4f %.0f\n", ++number, p.mz, p.intensity);
    text += "\n";
  }
  return text;
}

// A PerSeptive peak table: each peak line followed by a line read past.
std::string asPeakTable(const std::vector<Spectrum>& spectra) {
  std::string text = "\"Peak Table\"\n\"planted\"\nCenter X\tHeight\nSTD.Misc\n";
  for (const Peak& p : spectra.front().peaks) {
    text += printed("%.4f\t%.0f\n", p.mz, p.intensity) + "-\n";
  }
  return text;
}

std::string asSciex(const std::vector<Spectrum>& spectra) {
  std::string text;
  for (const Peak& p : spectra.front().peaks) text += printed("%.4f %.0f\n", p.mz, p.intensity);
  return text;
}

std::string asBrukerXml(const std::vector<Spectrum>& spectra) {
  std::string text = "<?xml version=\"1.0\"?>\n<pklist>\n";
  for (const Peak& p : spectra.front().peaks) {
    text += printed("<pk><mass>%.4f</mass><absi>%.0f</absi></pk>\n", p.mz, p.intensity);
  }
  return text + "</pklist>\n";
}

std::string mzdataParam(const std::string& name, const std::string& value) {
  return "<cvParam cvLabel=\"psi\" accession=\"\" name=\"" + name + "\" value=\"" + value + "\"/>";
}

std::string mzdataArray(const std::string& element, const std::vector<double>& values) {
  return "<" + element + "><data precision=\"64\" endian=\"little\" length=\"" +
         std::to_string(values.size()) + "\">" + base64(bytesOf<double>(values)) + "</data></" +
         element + ">";
}

std::string asMzData(const std::vector<Spectrum>& spectra) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<mzData version=\"1.05\" accessionNumber=\"planted\">\n"
      "<description><admin><sampleName>planted</sampleName>"
      "<contact><name>Lab</name><institution>Institute</institution></contact></admin>"
      "<instrument><instrumentName>trap</instrumentName><analyzerList count=\"1\"><analyzer>" +
      mzdataParam("AnalyzerType", "ion trap") +
      "</analyzer></analyzerList></instrument><dataProcessing><software>"
      "<name>e2e</name><version>1</version></software></dataProcessing></description>\n"
      "<spectrumList count=\"" +
      std::to_string(spectra.size()) + "\">\n";
  int id = 0;
  for (const Spectrum& s : spectra) {
    std::vector<double> mz;
    std::vector<double> intensity;
    for (const Peak& p : s.peaks) {
      mz.push_back(p.mz);
      intensity.push_back(p.intensity);
    }
    const std::string number = std::to_string(++id);
    text += "<spectrum id=\"" + number +
            "\"><spectrumDesc><spectrumSettings><acqSpecification spectrumType=\"discrete\" "
            "methodOfCombination=\"sum\" count=\"1\"><acquisition acqNumber=\"" + number +
            "\"/></acqSpecification><spectrumInstrument msLevel=\"2\"/></spectrumSettings>"
            "<precursorList count=\"1\"><precursor msLevel=\"1\" spectrumRef=\"0\"><ionSelection>" +
            mzdataParam("MassToChargeRatio", printed("%.5f", s.mz)) +
            mzdataParam("ChargeState", std::to_string(s.charge)) +
            "</ionSelection><activation/></precursor></precursorList></spectrumDesc>" +
            mzdataArray("mzArrayBinary", mz) + mzdataArray("intenArrayBinary", intensity) +
            "</spectrum>\n";
  }
  return text + "</spectrumList></mzData>\n";
}

struct FormatCase {
  const char* format;  // the form's FORMAT
  std::string (*write)(const std::vector<Spectrum>&);
  bool needsPrecursor;  // the format gives no precursor: the form's PRECURSOR does
};

// The planted spectra in every tandem peak-list format the engine reads
// besides the generic text and mzML: each finds the planted peptide.
TEST_F(CommandLineSearch, EveryPeakListFormatFindsThePlantedPeptide) {
  const std::vector<Spectrum> spectra = spectraOf(readFile(testDataPath("e2e/planted.mgf")));
  ASSERT_EQ(spectra.size(), 2u);
  ASSERT_EQ(spectra.front().title, "planted 1");
  const FormatCase cases[] = {
      {"Sequest (.DTA)", asDta, false},       {"Micromass (.PKL)", asPkl, false},
      {"Finnigan (.ASC)", asAsc, false},      {"PerSeptive (.PKS)", asPeakTable, true},
      {"PerSeptive (.PKM)", asPeakTable, true}, {"Sciex API III", asSciex, true},
      {"Bruker (.XML)", asBrukerXml, true},   {"mzData (.XML)", asMzData, false},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    Fields form = with(searchForm(), "FORMAT", c.format);
    if (c.needsPrecursor) form = with(form, "PRECURSOR", printed("%.5f", spectra.front().mz));
    const ChildOutcome outcome = search(multipart(form, c.write(spectra)));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string header = "\n" + resultsSection(readFile(results()), "header");
    EXPECT_EQ(sectionValue(header, "queries"), c.needsPrecursor ? "1" : "2") << header;
    EXPECT_TRUE(topPeptides(results()).contains("DIKPGALFWGLNR"))
        << resultsSection(readFile(results()), "peptides");
  }
}

// The fingerprint peak tables: a PerSeptive peak table, a Bruker report
// and a Bruker XML peak list of albumin's masses each rank albumin first.
TEST_F(CommandLineSearch, EveryFingerprintPeakTableRanksSerumAlbuminFirst) {
  addDatabaseFrom("bsa", testDataPath("e2e/bsa_subset.fasta.gz"));
  std::vector<Spectrum> masses(1);
  std::istringstream lines(massList("e2e/pmf_bsa_albumin.txt"));
  for (double mass = 0.0; lines >> mass;) masses.front().peaks.push_back({mass, 100.0});
  ASSERT_GT(masses.front().peaks.size(), 10u);
  const auto brukerReport = [](const std::vector<Spectrum>& spectra) {
    std::string text = "/#########################\n  Analysis Data Report\n\n"
                       "Peak    Mass       Intensity\n-------------------------\n";
    int number = 0;
    for (const Peak& p : spectra.front().peaks) {
      text += printed("%.0f %.4f %.0f\n", ++number, p.mz, p.intensity);
    }
    return text;
  };
  const FormatCase cases[] = {{"PerSeptive (.PKM)", asPeakTable, false},
                              {"Bruker reportfile", brukerReport, false},
                              {"Bruker (.XML)", asBrukerXml, false}};
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    const ChildOutcome outcome = search(multipart(with(fingerprintForm(), "FORMAT", c.format), c.write(masses)));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string file = readFile(results());
    const std::string header = "\n" + resultsSection(file, "header");
    EXPECT_EQ(sectionValue(header, "queries"), std::to_string(masses.front().peaks.size()));
    const std::string summary = "\n" + resultsSection(file, "summary");
    EXPECT_TRUE(sectionValue(summary, "h1").starts_with("P02769")) << summary;
  }
}

// The planted peptides split over two databases: PMF01 without
// LASDHLAIEIAVR in the first, a protein holding it in the second. Each
// database alone gives its own peptide; both chosen at once give both, each
// with its protein, the second database's named by its number.
TEST_F(CommandLineSearch, TwoDatabasesAreSearchedTogether) {
  const std::string tenProteins = readFile(testDataPath("nph_korvex/scoring/ten_proteins.fasta"));
  std::string withoutSecond = tenProteins;
  const std::string second = "LASDHLAIEIAVR";
  const std::size_t at = withoutSecond.find(second);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(withoutSecond.find(second, at + 1), std::string::npos);
  withoutSecond.replace(at, second.size(), "GGGGGGGGGGGGGGG");
  writeFile(tree.root() / "first.fasta", withoutSecond);
  writeFile(tree.root() / "second.fasta", ">OTHER01 a protein of the second database\nMAGK" +
                                              second + "GGGSWGK\n");
  ASSERT_TRUE(tree.addDatabase("first", tree.root() / "first.fasta"));
  ASSERT_TRUE(tree.addDatabase("second", tree.root() / "second.fasta"));
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  const Fields form = with(searchForm(), "DB", "first");
  Fields both = form;
  both.emplace_back("DB", "second");
  const std::pair<Fields, std::set<std::string>> cases[] = {
      {form, {"DIKPGALFWGLNR"}},
      {with(form, "DB", "second"), {second}},
      {both, {"DIKPGALFWGLNR", second}},
  };
  for (const auto& [fields, peptides] : cases) {
    SCOPED_TRACE(*peptides.rbegin());
    const ChildOutcome outcome = search(multipart(fields, planted));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(topPeptides(results()), peptides);
  }
  const std::string proteins = "\n" + resultsSection(readFile(results()), "proteins");
  EXPECT_NE(proteins.find("\n\"PMF01\"="), std::string::npos) << proteins;
  EXPECT_NE(proteins.find("\n02::\"OTHER01\"=") , std::string::npos) << proteins;
}

// A repeat search: the queries an earlier results file names, read back
// from it, are searched again without a peak list: all of them, or the
// ones a query list numbers (queries are numbered by mass, the planted
// DIKPGALFWGLNR second).
TEST_F(CommandLineSearch, RepeatSearchSearchesTheEarlierQueriesAgain) {
  ChildOutcome outcome = search(multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::set<std::string> first = topPeptides(results());
  ASSERT_EQ(first.size(), 2u);
  std::filesystem::copy_file(results(), tree.data() / "earlier.dat");
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {"ALL", first},
      {"2", {"DIKPGALFWGLNR"}},
  };
  for (const auto& [queries, peptides] : cases) {
    SCOPED_TRACE(queries);
    Fields form = with(searchForm(), "INTERMEDIATE", "../data/earlier.dat");
    form.emplace_back("QUERYLIST", queries);
    outcome = search(multipartWithoutFile(form));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string header = "\n" + resultsSection(readFile(results()), "header");
    EXPECT_EQ(sectionValue(header, "queries"), std::to_string(peptides.size())) << header;
    EXPECT_EQ(topPeptides(results()), peptides);
  }
}

// A results file outside the data directory is never read for a repeat
// search: the search stops and writes no results.
TEST_F(CommandLineSearch, RepeatSearchReadsOnlyTheDataDirectory) {
  ChildOutcome outcome = search(multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  std::filesystem::rename(results(), tree.root() / "outside.dat");
  Fields form = with(searchForm(), "INTERMEDIATE", "../outside.dat");
  form.emplace_back("QUERYLIST", "ALL");
  outcome = search(multipartWithoutFile(form));
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_NE(outcome.output.find(messageTag(12)), std::string::npos) << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(results()));
}

// A repeat search of an earlier results file that is cut short (a copy
// stopped inside its second query section) or disagrees with itself (its
// header counts fewer queries than it holds, a query section twice) stops
// with message 12 saying so and writes no results: repeating all of its
// queries would answer for part of them, or for queries its search never
// had, as if for all.
TEST_F(CommandLineSearch, RepeatSearchRefusesACutOrInconsistentFile) {
  ChildOutcome outcome = search(multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string text = readFile(results());
  const std::string boundary = "\n--";
  const std::size_t second = text.find("name=\"query2\"");
  const std::size_t third = text.find(boundary, second);
  ASSERT_NE(third, std::string::npos);
  const std::size_t firstQuery = text.rfind(boundary, text.find("name=\"query1\""));
  std::string fewerCounted = text;
  const std::size_t count = fewerCounted.find("\nqueries=") + 9;
  fewerCounted.replace(count, fewerCounted.find('\n', count) - count, "1");
  const struct {
    const char* name;
    std::string text;
    std::string reason;
  } kCases[] = {
      {"cut.dat", text.substr(0, second + (third - second) / 2),
       "the file is incomplete: it lacks its index section"},
      {"fewer.dat", fewerCounted, "the file is inconsistent: it holds query sections up to query"},
      {"twice.dat",
       text.substr(0, third) + text.substr(firstQuery, text.rfind(boundary, second) - firstQuery) +
           text.substr(third),
       "the file is inconsistent: it holds its query1 section twice"},
  };
  std::filesystem::remove(results());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(tree.data() / c.name, c.text);
    Fields form = with(searchForm(), "INTERMEDIATE", std::string("../data/") + c.name);
    form.emplace_back("QUERYLIST", "ALL");
    outcome = search(multipartWithoutFile(form));
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_NE(outcome.output.find(messageTag(12)), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find(c.reason), std::string::npos) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(results()));
  }
}

// A repeat search naming a FIFO in the data directory stops at once,
// saying why, where the open of the FIFO would wait for a writer for ever.
TEST_F(CommandLineSearch, RepeatSearchRefusesAPathThatIsNoRegularFile) {
  ASSERT_EQ(::mkfifo((tree.data() / "fifo.dat").c_str(), 0600), 0);
  Fields form = with(searchForm(), "INTERMEDIATE", "../data/fifo.dat");
  form.emplace_back("QUERYLIST", "ALL");
  const ChildOutcome outcome = search(multipartWithoutFile(form));
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_NE(outcome.output.find("fifo.dat (it is not a regular file (a FIFO))"), std::string::npos)
      << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(results()));
}

// The peak list fetched from a URL the form names (DATAURL), served on
// loopback, is searched as an uploaded one would be.
TEST_F(CommandLineSearch, DataUrlPeakListIsFetchedAndSearched) {
  // The loopback server is an internal host: korvex.dat must list it.
  tree.setOptions({"DataUrlInternalHosts 127.0.0.1"});
  LoopbackHttpServer server;
  server.route("/planted.mgf", LoopbackResponse::ok(readFile(testDataPath("e2e/planted.mgf"))));
  Fields form = searchForm();
  form.emplace_back("DATAURL", server.url("/planted.mgf"));
  const ChildOutcome outcome = search(multipartWithoutFile(form));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests().front().method, "GET");
  EXPECT_TRUE(topPeptides(results()).contains("DIKPGALFWGLNR"));
  const std::string parameters = "\n" + resultsSection(readFile(results()), "parameters");
  EXPECT_EQ(sectionValue(parameters, "DATAURL"), server.url("/planted.mgf")) << parameters;
}

// With korvex.dat's ProxyType WPAD, the peak list of a URL goes through the
// proxy the network's proxy auto-configuration script names for it: the
// script comes from the WPAD host (KORVEX_WPAD_HOST stands for the machine's
// domain), and its FindProxyForURL sends the lab's hosts to the proxy,
// the only way to the name that resolves nowhere. Without a script the
// request goes direct, and that name fails.
TEST_F(CommandLineSearch, DataUrlTakesTheProxyTheWpadScriptNames) {
  tree.setOptions({"ProxyType WPAD"});
  LoopbackHttpServer proxy;
  proxy.route("/planted.mgf", LoopbackResponse::ok(readFile(testDataPath("e2e/planted.mgf"))));
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (dnsDomainIs(host, '.lab.invalid') && shExpMatch(url, 'http:*'))\n"
      "    return 'PROXY " +
      proxy.hostPort() +
      "; DIRECT';\n"
      "  return 'DIRECT';\n"
      "}\n";
  Fields form = searchForm();
  form.emplace_back("DATAURL", "http://peaks.lab.invalid/planted.mgf");
  const std::string body = multipartWithoutFile(form);
  const std::filesystem::path request = tree.root() / "request.txt";
  writeFile(request, body);
  const struct {
    const char* name;
    LoopbackResponse wpad;
    bool found;
  } cases[] = {
      {"a script", LoopbackResponse::ok(script), true},
      {"no script", LoopbackResponse::withStatus(404, "Not Found"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer wpad;
    wpad.route("/wpad.dat", c.wpad);
    const std::size_t proxied = proxy.requestCount();
    std::filesystem::remove(results());
    const ChildOutcome outcome =
        tree.run({"1", "-commandline", "-f", results().string()},
                 {"CONTENT_TYPE=multipart/form-data; boundary=" + std::string(kSearchBoundary),
                  "CONTENT_LENGTH=" + std::to_string(body.size()), "REQUEST_METHOD=POST",
                  "KORVEX_WPAD_HOST=" + wpad.hostPort()},
                 "nph-korvex", request);
    EXPECT_EQ(wpad.requestCount(), 1u);
    EXPECT_EQ(proxy.requestCount() - proxied, c.found ? 1u : 0u);
    if (c.found) {
      ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
      EXPECT_EQ(proxy.requests().back().target, "http://peaks.lab.invalid/planted.mgf");
      EXPECT_TRUE(topPeptides(results()).contains("DIKPGALFWGLNR"));
    } else {
      EXPECT_NE(outcome.exitCode, 0) << outcome.output;
      EXPECT_NE(outcome.output.find("peaks.lab.invalid"), std::string::npos) << outcome.output;
      EXPECT_FALSE(std::filesystem::exists(results()));
    }
  }
}

// A DATAURL server that answers and then trickles its peak list a byte at a
// time is given up at the transfer's deadline (korvex.dat's TransferTimeout,
// here 2 seconds): the search stops with message 558 naming the host and
// what it was too slow at, and writes no results.
TEST_F(CommandLineSearch, DataUrlServerThatTricklesIsGivenUpAtTheDeadline) {
  tree.setOptions({"DataUrlInternalHosts 127.0.0.1", "TransferTimeout 2"});
  tree.setTimeLimit(60);
  LoopbackHttpServer server;
  LoopbackResponse trickle = LoopbackResponse::ok(readFile(testDataPath("e2e/planted.mgf")));
  trickle.trickleEvery = std::chrono::milliseconds(500);
  server.route("/planted.mgf", trickle);
  Fields form = searchForm();
  form.emplace_back("DATAURL", server.url("/planted.mgf"));
  const ChildOutcome outcome = search(multipartWithoutFile(form));
  EXPECT_NE(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.exitCode, -1) << "the search did not end: " << outcome.output;
  EXPECT_NE(outcome.output.find(messageTag(558)), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("the transfer from 127.0.0.1 did not end within 2 seconds"),
            std::string::npos)
      << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(results()));
}


// A request of several megabytes on a regular file is read in parts at
// once, by as many threads as the lab gives the peak list's parsing. The
// whole request searches with a lab's settings (decoys, an FDR target, two
// variable modifications); the same request cut short of its stated length
// inside the first part, inside a later one or by its last byte is refused
// as a short upload (message 54), with a non-zero exit and no results.
TEST_F(EcoliSearch, ALargeRequestCutAnywhereShortOfItsLengthIsRefused) {
  tree.setOptions({"KorvexFileProcessingThreads 4"});
  Fields lab = form();
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"DECOY", "1"},
                                    {"TARGET_FDR_PERCENT", "1"},
                                    {"MODS", "Carbamidomethyl (C)"}}) {
    lab = with(lab, name, value);
  }
  lab.emplace_back("IT_MODS", "Oxidation (M)");
  lab.emplace_back("IT_MODS", "Phospho (ST)");
  // Blank lines, which the peak list's reader passes over, make the request
  // large enough for four parts.
  const std::string body = multipart(lab, peaks + std::string(4u << 20, '\n'));
  const ChildOutcome whole = search(body);
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  EXPECT_FALSE(topPeptides(results()).empty());

  const std::filesystem::path request = tree.root() / "cut_request.txt";
  for (const std::size_t kept : {std::size_t{500000}, std::size_t{3000000}, body.size() - 1}) {
    SCOPED_TRACE(kept);
    writeFile(request, body.substr(0, kept));
    std::filesystem::remove(results());
    const ChildOutcome outcome =
        tree.run({"1", "-commandline", "-f", results().string()},
                 {"CONTENT_TYPE=multipart/form-data; boundary=" + std::string(kSearchBoundary),
                  "CONTENT_LENGTH=" + std::to_string(body.size()), "REQUEST_METHOD=POST"},
                 "nph-korvex", request);
    EXPECT_NE(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find(messageTag(54)), std::string::npos) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(results()));
  }
}
}  // namespace
}  // namespace korvex::test
