#include "nph_korvex/output/proteins_section.h"

#include <charconv>
#include <cstdio>
#include <system_error>
#include <map>

#include "nph_korvex/output/counted_file.h"
#include "nph_korvex/output/outfile.h"

namespace korvex {

std::string quotedText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

std::string proteinDescriptionText(const std::string& description) {
  return quotedText(description.substr(0, description.find_first_of("\x01\n\r")));
}

std::vector<std::optional<std::string>> ProteinDescriptionSource::descriptions(
    int database, std::span<const EntryInFrame> entries) {
  std::vector<std::optional<std::string>> found;
  found.reserve(entries.size());
  for (const EntryInFrame& e : entries) found.push_back(description(database, e.entry, e.frame));
  return found;
}

namespace {

// The line "%s%s=%.2f,%s\n" prints, without the format's interpretation on
// every line: each text up to its first NUL, as %s takes it, and the mass
// with two decimals as %.2f rounds it (to_chars' fixed form is printf's).
void appendProteinLine(std::string& out, const char* prefix, const std::string& accession,
                       double mass, const std::string& description) {
  out += prefix;
  out += accession.c_str();
  out += '=';
  char number[400];
  const auto [end, error] =
      std::to_chars(number, number + sizeof number, mass, std::chars_format::fixed, 2);
  if (error == std::errc()) {
    out.append(number, end);
  } else {
    std::snprintf(number, sizeof number, "%.2f", mass);
    out += number;
  }
  out += ',';
  out += description.c_str();
  out += '\n';
}

}  // namespace

void writeProteinsSection(COutfile& outfile, CountedFile& file, ProteinDescriptionSource& source,
                          int databaseCount) {
  using Entries = std::map<ProteinCollection::Key, ProteinCollectionEntry>;
  const Entries& entries = outfile.proteins().entries();
  // A database's entries are one run of the sorted collection: its titles
  // are asked for at once, so that the source can read them side by side.
  // With taxonomy the source is asked entry by entry, as a taxonomy is
  // read where the source stands.
  const bool oneByOne = outfile.taxonomyFound();
  std::vector<const Entries::value_type*> run;
  std::vector<EntryInFrame> wanted;
  for (auto from = entries.begin(); from != entries.end();) {
    const int database = from->first.first;
    run.clear();
    for (; from != entries.end() && from->first.first == database; ++from) {
      if (from->second.fromPeptide) run.push_back(&*from);
    }
    if (run.empty() || database < 0 || database >= databaseCount) continue;
    if (!source.selectDatabase(database)) continue;
    wanted.clear();
    for (const Entries::value_type* item : run) {
      wanted.push_back({item->first.second, item->second.frame});
    }
    std::vector<std::optional<std::string>> titles;
    if (!oneByOne) titles = source.descriptions(database, wanted);
    std::string line;
    char prefix[24] = "";
    if (databaseCount > 1 && database > 0)
      std::snprintf(prefix, sizeof prefix, "%02d::", database + 1);
    for (std::size_t i = 0; i < run.size(); ++i) {
      const auto& [key, entry] = *run[i];
      const int index = key.second;
      const std::optional<std::string> title =
          oneByOne ? source.descriptions(database, std::span(wanted).subspan(i, 1)).front()
                   : std::move(titles[i]);
      std::string description;
      if (title) {
        description = proteinDescriptionText(*title);
      } else if (!outfile.descriptions()) {
        // A split-by-query node: the master fills descriptions in by index.
        description = std::to_string(index);
      }
      const std::string accession = quotedText(entry.accession);
      line.clear();
      appendProteinLine(line, prefix, accession, entry.mass, description);
      file.write(line, 1);
      if (!oneByOne) continue;
      const ProteinDescriptionSource::Taxonomy taxonomy = source.taxonomy(database, index);
      if (taxonomy.ids.empty()) continue;
      file.print(0, "%s%s_tax=%d", prefix, accession.c_str(), taxonomy.ids[0]);
      for (std::size_t t = 1; t < taxonomy.ids.size() && t < taxonomy.names.size(); ++t) {
        file.print(0, ":\"%s\",%d", taxonomy.names[t].c_str(), taxonomy.ids[t]);
      }
      file.print(1, "\n");
    }
  }
}

}  // namespace korvex
