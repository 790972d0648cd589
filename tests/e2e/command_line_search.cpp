/*
 * Builds multipart search requests, runs nph-korvex on them inside an EngineTree and reads the
 * answers back from the results file. A form is varied through with(), turned into a body by
 * multipart() and passed to search() or searchFromTheWeb(). The body and its announced content
 * type share kSearchBoundary, so both sides agree where a part ends. The fixtures compile their
 * databases in SetUp; the taxonomy one leaves enableTaxonomy() and then writeNodes() for the test
 * to call.
 */
#include "e2e/command_line_search.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "support/test_data.h"

namespace korvex::test {

std::string messageTag(int number) {
  // The width pads but never cuts: the longest int has eleven characters with its sign, which with
  // the brackets, the M and the terminator still fits in 16 bytes.
  char tag[16];
  std::snprintf(tag, sizeof tag, "[M%05d]", number);
  return tag;
}

Fields searchForm() {
  return {{"INTERMEDIATE", ""},
          {"FORMVER", "1.01"},
          {"SEARCH", "MIS"},
          {"DB", "tiny"},
          {"CLE", "Trypsin"},
          {"PFA", "1"},
          {"TOL", "10"},
          {"TOLU", "ppm"},
          {"ITOL", "0.5"},
          {"ITOLU", "Da"},
          {"CHARGE", "2+"},
          {"MASS", "Monoisotopic"},
          {"INSTRUMENT", "ESI-TRAP"},
          {"FORMAT", "Korvex generic"},
          {"REPORT", "AUTO"}};
}

Fields fingerprintForm() {
  return {{"FORMVER", "1.01"}, {"SEARCH", "PMF"},       {"DB", "bsa"},
          {"CLE", "Trypsin"},  {"PFA", "1"},            {"MODS", "Carbamidomethyl (C)"},
          {"TOL", "50"},       {"TOLU", "ppm"},         {"MASS", "Monoisotopic"},
          {"CHARGE", "1+"},    {"FORMAT", "Korvex generic"}, {"REPORT", "AUTO"}};
}

// The form is taken by value, so the caller's copy stays as it was and calls can be nested. Only
// the first field of that name changes, and it keeps its place in the order.
Fields with(Fields fields, const std::string& name, const std::string& value) {
  for (auto& [field, text] : fields) {
    if (field == name) {
      text = value;
      return fields;
    }
  }
  fields.emplace_back(name, value);
  return fields;
}

namespace {

// Leaves the body open: the caller must still append the closing boundary, after a file part if
// there is one.
std::string fieldParts(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += std::string("--") + kSearchBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"\r\n\r\n" + value + "\r\n";
  }
  return body;
}

}  // namespace

std::string multipart(const Fields& fields, const std::string& peakList) {
  std::string body = fieldParts(fields);
  // The line break after peakList belongs to the boundary that follows, so the uploaded file is
  // peakList byte for byte.
  body += std::string("--") + kSearchBoundary +
          "\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"planted.mgf\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n" +
          peakList + "\r\n--" + kSearchBoundary + "--\r\n";
  return body;
}

std::string multipartWithoutFile(const Fields& fields) {
  return fieldParts(fields) + "--" + kSearchBoundary + "--\r\n";
}

std::vector<std::string> requestEnvironment(std::size_t bodySize) {
  return {std::string("CONTENT_TYPE=multipart/form-data; boundary=") + kSearchBoundary,
          "CONTENT_LENGTH=" + std::to_string(bodySize), "REQUEST_METHOD=POST"};
}

ChildOutcome searchFromTheWeb(const EngineTree& tree, const std::string& request, int modeWord) {
  const std::filesystem::path file = tree.root() / "web-request.txt";
  writeFile(file, request);
  std::vector<std::string> environment = requestEnvironment(request.size());
  // These two variables are what sets this request apart from a command-line one, which has the
  // requestEnvironment() entries alone.
  environment.insert(environment.end(),
                     {"GATEWAY_INTERFACE=CGI/1.1", "SERVER_SOFTWARE=TestServer/1.0"});
  const ChildOutcome outcome =
      tree.run({std::to_string(modeWord)}, environment, "nph-korvex", file);
  std::filesystem::remove(file);
  return outcome;
}

std::filesystem::path webResultsFile(const EngineTree& tree) {
  // The whole file name has to match: F12.dat does, F12.dat.tmp does not. Directory order is
  // unspecified, so the answer is only predictable while a single such file exists.
  static const std::regex name("F[0-9]+\\.dat");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.data())) {
    if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), name)) {
      return entry.path();
    }
  }
  return {};
}

std::string sharedDataFile(const std::string& name) {
  const char* shared = std::getenv("KORVEX_SHARED_DATA");
  // An unset variable and a missing file give the same empty result, so a caller needs just one
  // check.
  if (shared == nullptr || !std::filesystem::exists(std::filesystem::path(shared) / name)) return {};
  return readGzipFile(std::filesystem::path(shared) / name);
}

std::string firstSpectra(const std::string& peakList, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) {
    end = peakList.find("END IONS", end);
    // Steps over the eight characters of the marker, so that the next search finds the following
    // spectrum's end. Too few spectra leave npos, which ends the loop and selects the whole list.
    if (end != std::string::npos) end += 8;
  }
  // The cut falls right behind the last marker, before its line break, hence the newline added
  // here.
  return peakList.substr(0, end == std::string::npos ? peakList.size() : end) + "\n";
}

std::string massList(const std::string& name) {
  std::istringstream lines(readFile(testDataPath(name)));
  std::string masses;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !line.starts_with("#")) masses += line + "\n";
  }
  return masses;
}

std::string sectionValue(const std::string& text, const std::string& key) {
  // The leading newline ties the key to the start of a line, so DB is not found inside another
  // key. A key on the very first line is therefore missed unless the text begins with a newline,
  // which searchWith() puts there.
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  // Skips the newline, the key and the equals sign. For DB in a text starting with a newline and
  // DB=taxa, at is 0 and begin is 4. If no newline follows the value, substr stops at the end of
  // the text.
  const std::size_t begin = at + key.size() + 2;
  return text.substr(begin, text.find('\n', begin) - begin);
}

std::map<int, RankOneMatch> rankOneMatches(const std::filesystem::path& results,
                                           const std::string& section) {
  std::map<int, RankOneMatch> matches;
  std::istringstream lines(resultsSection(readFile(results), section));
  std::string line;
  while (std::getline(lines, line)) {
    // qN_p1=missed,mass,delta,ions,PEPTIDE,...,ions score,...
    if (!line.starts_with("q") || line.find("_p1=") == std::string::npos || line.ends_with("=-1")) {
      continue;
    }
    std::istringstream fields(line.substr(line.find('=') + 1));
    std::vector<std::string> cells;
    for (std::string field; cells.size() < 8 && std::getline(fields, field, ',');) {
      cells.push_back(field);
    }
    if (cells.size() < 8) continue;
    // atoi starts behind the q and stops at the underscore, so q12_p1= is stored under 12. Cell 4
    // is the peptide and cell 7 the score, which is why splitting stops after eight cells and
    // shorter lines are dropped.
    matches[std::atoi(line.c_str() + 1)] = {cells[4], std::atof(cells[7].c_str())};
  }
  return matches;
}

std::set<std::string> topPeptides(const std::filesystem::path& results,
                                  const std::string& section) {
  std::set<std::string> peptides;
  for (const auto& [query, match] : rankOneMatches(results, section)) peptides.insert(match.peptide);
  return peptides;
}

void CommandLineSearch::SetUp() {
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
}

ChildOutcome CommandLineSearch::search(const std::string& body) {
  return tree.search(results(), body, kSearchBoundary);
}

void CommandLineSearch::addDatabaseFrom(const std::string& name,
                                        const std::filesystem::path& fasta) {
  // The unpacked copy lies in the tree's root under the database's name, so using a name twice
  // overwrites the earlier copy.
  const std::filesystem::path plain = tree.root() / (name + ".fasta");
  writeFile(plain, readGzipFile(fasta));
  ASSERT_TRUE(tree.addDatabase(name, plain));
}

std::filesystem::path demoData(const std::string& name) {
  return testDataDir() / "../../demo/data" / name;
}

void EcoliSearch::SetUp() {
  // The base step comes first, so "tiny" is available here besides "ecoli".
  CommandLineSearch::SetUp();
  addDatabaseFrom("ecoli", demoData("ecoli_k12.fasta.gz"));
  peaks = readGzipFile(demoData("Ecoli_MS2_small.mgf.gz"));
}

void TaxonomySearch::SetUp() {
  CommandLineSearch::SetUp();
  std::string ids;
  for (int entry = 1; entry <= 10; ++entry) {
    char accession[8];
    std::snprintf(accession, sizeof accession, "PMF%02d", entry);
    // Writes one line per protein, from "PMF01 9913" to "PMF10 7955".
    ids += std::string(accession) + (entry == 10 ? " 7955\n" : " 9913\n");
  }
  writeFile(tree.root() / "taxonomy_ids.txt", ids);
  ASSERT_TRUE(tree.addDatabase("taxa", testDataPath("nph_korvex/scoring/ten_proteins.fasta"), "AA",
                               tree.root() / "taxonomy_ids.txt"));
  // The included ids are ancestors that taxonomy_ids.txt does not contain. A protein's taxon leads
  // to them only through the parent links that writeNodes() supplies.
  writeFile(tree.config() / "taxonomy",
            "Title:Mammals\nInclude: 40674\n*\nTitle:Fish\nInclude: 7898\n*\n");
}

void TaxonomySearch::enableTaxonomy() {
  tree.writeKorvexDat(
      {}, {"taxa\t../sequence/taxa/current/taxa_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t2\t0\t1"}, {},
      "Taxonomy_1\nEnabled 1\nNodesFiles NCBI:nodes.dmp\nend\n");
  // writeNodes() puts nodes.dmp in this folder, so this method has to run first.
  std::filesystem::create_directories(tree.root() / "taxonomy");
}

void TaxonomySearch::writeNodes() {
  // id | parent | rank | embl | division | inherited | genetic code | ...
  std::string nodes;
  // Taxon 1 is the root and its own parent. The chains are 9913 to 40674 to 1 and 7955 to 7898 to
  // 1, so each choice covers one of the two taxa in use.
  for (const auto& [id, parent] : {std::pair(1, 1), {40674, 1}, {9913, 40674}, {7898, 1},
                                   {7955, 7898}}) {
    nodes += std::to_string(id) + "\t|\t" + std::to_string(parent) +
             "\t|\tspecies\t|\t\t|\t0\t|\t0\t|\t1\t|\t0\t|\t1\t|\n";
  }
  writeFile(tree.root() / "taxonomy/nodes.dmp", nodes);
}

std::string TaxonomySearch::searchWith(const std::string& choice) {
  // DB replaces the form's "tiny", while TAXONOMY is appended because searchForm() has no such
  // field.
  const Fields form = with(with(searchForm(), "DB", "taxa"), "TAXONOMY", choice);
  const ChildOutcome outcome =
      search(multipart(form, readFile(testDataPath("e2e/planted.mgf"))));
  // ASSERT cannot be used in a function that returns a value, so after a failed run the results
  // file is still read.
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  return "\n" + resultsSection(readFile(results()), "header");
}

}  // namespace korvex::test
