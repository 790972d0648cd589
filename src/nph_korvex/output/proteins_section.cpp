#include "nph_korvex/output/proteins_section.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <map>

#include "nph_korvex/output/counted_file.h"
#include "nph_korvex/output/outfile.h"

namespace korvex {

namespace {

// text in double quotes onto out, every double quote inside doubled: the
// runs between quotes appended whole.
void appendQuoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (std::size_t quote; (quote = text.find('"')) != std::string_view::npos;) {
    out.append(text.substr(0, quote + 1));
    out += '"';
    text.remove_prefix(quote + 1);
  }
  out.append(text);
  out += '"';
}

}  // namespace

std::string quotedText(const std::string& text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

std::string proteinDescriptionText(const std::string& description) {
  const std::string_view text(description);
  std::string out;
  appendQuoted(out, text.substr(0, text.find_first_of("\x01\n\r")));
  return out;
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

ProteinsSectionLines makeProteinsSection(const COutfile& outfile, ProteinDescriptionSource& source,
                                         int databaseCount) {
  using Entries = std::map<ProteinCollection::Key, ProteinCollectionEntry>;
  const Entries& entries = outfile.proteins().entries();
  ProteinsSectionLines section;
  std::string& out = section.text;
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
      appendProteinLine(out, prefix, accession, entry.mass, description);
      ++section.lines;
      if (!oneByOne) continue;
      const ProteinDescriptionSource::Taxonomy taxonomy = source.taxonomy(database, index);
      if (taxonomy.ids.empty()) continue;
      // "%s%s_tax=%d", then ":\"%s\",%d" a pair, as printed before.
      out += prefix;
      out += accession.c_str();
      out += "_tax=";
      out += std::to_string(taxonomy.ids[0]);
      for (std::size_t t = 1; t < taxonomy.ids.size() && t < taxonomy.names.size(); ++t) {
        out += ":\"";
        out += taxonomy.names[t].c_str();
        out += "\",";
        out += std::to_string(taxonomy.ids[t]);
      }
      out += '\n';
      ++section.lines;
    }
  }
  section.made = true;
  return section;
}

void writeProteinsSection(COutfile& outfile, CountedFile& file, ProteinDescriptionSource& source,
                          int databaseCount) {
  const ProteinsSectionLines section = makeProteinsSection(outfile, source, databaseCount);
  file.write(section.text, section.lines);
}

}  // namespace korvex
