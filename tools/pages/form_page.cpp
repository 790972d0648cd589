/*
 * Builds a search form's HTML as strings and, from the engine's field table, a Markdown field
 * reference. searchFormHtml joins four fieldsets, whose builders choose their fields by search
 * kind and by which lists in FormChoices have entries. The small helpers at the top put the markup
 * together; most of them escape the names and values they are given, so callers pass plain text.
 * postedFieldNames finds its names by rendering a form and scanning it, so it follows the builders
 * without a list of its own. unmatchedFieldNotes compares the two tables that the macros below
 * fill from .def files.
 */
#include "pages/form_page.h"

#include <algorithm>
#include <map>
#include <set>

#include "nph_korvex/params/form_parser.h"
#include "pages/html_text.h"

namespace korvex::pages {

namespace {

// The name is the key a meaning is looked up by, so it has to be spelled as in the engine's table,
// letter case included.
struct FieldNote {
  const char* name;
  const char* meaning;
};

// Each FORM_FIELD_NOTE entry of the included file becomes one initializer here, so a note is added
// or changed there.
constexpr FieldNote kFieldNotes[] = {
#define FORM_FIELD_NOTE(name, meaning) {name, meaning},
#include "pages/form_field_notes.def"
};

// Of each entry only the name is kept; slot and identifier are dropped. The array keeps the order
// of the entries, which formFieldReference prints unsorted.
constexpr const char* kEngineFields[] = {
#define FORM_FIELD(slot, identifier, name) name,
#include "nph_korvex/params/form_fields.def"
};

// The form's own choices (not installation data): the engine's accepted
// units and charge lists.
constexpr const char* kPeptideToleranceUnits[] = {"Da", "mmu", "%", "ppm"};
// Shorter than the peptide list: this form offers no % or ppm for fragments.
constexpr const char* kFragmentToleranceUnits[] = {"Da", "mmu"};
// The default that toleranceFields passes, "2+ and 3+", has to equal one of these texts exactly to
// be preselected.
constexpr const char* kMsmsCharges[] = {"1+", "2+", "3+", "4+", "2+ and 3+", "1+, 2+ and 3+"};
constexpr const char* kFingerprintCharges[] = {"1+", "Mr", "1-"};

// Shown beside the method selector. The clearing it speaks of happens in the browser's script, so
// text and script have to agree.
constexpr const char* kCrosslinkingDecoyNote =
    "A crosslinking search has no decoy search: crosslinked pairs are matched against the "
    "target database only, so choosing a method clears Decoy search.";

// An empty shown repeats the value as the visible text; both are escaped here.
std::string option(const std::string& value, bool selected, const std::string& shown = "") {
  return "<option value=\"" + escapeHtml(value) + "\"" + (selected ? " selected" : "") + ">" +
         escapeHtml(shown.empty() ? value : shown) + "</option>";
}

// List is a template parameter so that the constant arrays and the vectors of strings both fit. A
// chosen text that equals no value marks nothing, and a single-choice list then starts on its
// first entry: without an enzyme named exactly "Trypsin", the first enzyme shows.
template <typename List>
std::string select(const std::string& name, const List& values, const std::string& chosen,
                   bool multiple = false, bool noneFirst = false) {
  std::string html = "<select id=\"" + escapeHtml(name) + "\" name=\"" + escapeHtml(name) + "\"" +
                     (multiple ? " multiple size=\"8\"" : "") + ">";
  // This entry posts the word None, not an empty value, and is preselected only when the caller
  // names no choice.
  if (noneFirst) html += option("None", chosen.empty(), "None");
  for (const auto& value : values) html += option(value, value == chosen);
  return html + "</select>";
}

// The field has to be the id of the control, which the helpers here set equal to its name.
std::string label(const std::string& field, const std::string& text) {
  return "<label for=\"" + escapeHtml(field) + "\">" + escapeHtml(text) + "</label>";
}

// The name and value are escaped, but type and extra go in as they are: extra has to be literal
// attribute text that begins with a blank, such as the size attribute in toleranceFields.
std::string input(const std::string& name, const std::string& value, const char* type = "text",
                  const char* extra = "") {
  return "<input type=\"" + std::string(type) + "\" id=\"" + escapeHtml(name) + "\" name=\"" +
         escapeHtml(name) + "\" value=\"" + escapeHtml(value) + "\"" + extra + ">";
}

// The content is finished markup and is not escaped again, so plain text has to pass through
// another helper first.
std::string line(const std::string& content) { return "<p>" + content + "</p>\n"; }

// Written apart from select because an entry here can be disabled and shows more than it posts:
// the value is the bare name, the visible text adds the type and "not ready". If no database is
// ready, nothing is selected, and the required attribute keeps the browser from sending the form.
std::string databaseSelect(const FormChoices& choices) {
  std::string html = "<select id=\"DB\" name=\"DB\" multiple size=\"4\" required>";
  // Stays true until a ready database has been written. With A not ready and B and C ready, A is
  // disabled, B is preselected and C is a plain entry.
  bool first = true;
  for (const DatabaseChoice& database : choices.databases) {
    const std::string shown =
        database.name + " (" + database.type + (database.ready ? ")" : ", not ready)");
    html += "<option value=\"" + escapeHtml(database.name) + "\"" +
            (database.ready ? (first ? " selected" : "") : " disabled") + ">" + escapeHtml(shown) +
            "</option>";
    if (database.ready) first = false;
  }
  return html + "</select>";
}

std::string commonFields(SearchKind kind, const FormChoices& choices) {
  std::string html = "<fieldset><legend>Search</legend>\n";
  // These are posted without being shown. SEARCH is the only one of the three that differs between
  // search kinds.
  html += input("INTERMEDIATE", "", "hidden") + input("FORMVER", "1.01", "hidden") +
          input("SEARCH", searchWord(kind), "hidden") + "\n";
  html += line(label("USERNAME", "Your name") + input("USERNAME", ""));
  html += line(label("USEREMAIL", "E-mail") + input("USEREMAIL", "", "email"));
  html += line(label("COM", "Search title") + input("COM", ""));
  html += line(label("DB", "Database(s)") + databaseSelect(choices));
  // An empty list leaves the field out altogether, so the post has no TAXONOMY rather than an
  // empty one.
  if (!choices.taxonomy.empty()) {
    html += line(label("TAXONOMY", "Taxonomy") + select("TAXONOMY", choices.taxonomy, ""));
  }
  html += line(label("CLE", "Enzyme") + select("CLE", choices.enzymes, "Trypsin"));
  std::vector<std::string> missed;
  for (int i = 0; i <= 9; ++i) missed.push_back(std::to_string(i));
  html += line(label("PFA", "Missed cleavages") + select("PFA", missed, "1"));
  // In a multiple selector with nothing chosen the browser posts no field, so these two lists need
  // no None entry.
  html +=
      line(label("MODS", "Fixed modifications") + select("MODS", choices.modifications, "", true));
  html += line(label("IT_MODS", "Variable modifications") +
               select("IT_MODS", choices.modifications, "", true));
  if (!choices.quantitation.empty()) {
    html += line(label("QUANTITATION", "Quantitation") +
                 select("QUANTITATION", choices.quantitation, "", false, true));
  }
  return html + "</fieldset>\n";
}

std::string toleranceFields(SearchKind kind) {
  std::string html = "<fieldset><legend>Masses</legend>\n";
  // The value and its unit hang on the same test and have to change together: 0.1 Da for a
  // fingerprint, otherwise 10 ppm, which is 0.01 Da at a mass of 1000.
  html +=
      line(label("TOL", "Peptide tolerance ±") +
           input("TOL", kind == SearchKind::kFingerprint ? "0.1" : "10", "text",
                 " size=\"6\" required") +
           " " +
           select("TOLU", kPeptideToleranceUnits, kind == SearchKind::kFingerprint ? "Da" : "ppm"));
  // A fingerprint compares peptide masses only, so it gets no fragment tolerance.
  if (kind != SearchKind::kFingerprint) {
    html += line(label("PEP_ISOTOPE_ERROR", "#13C") +
                 select("PEP_ISOTOPE_ERROR", std::vector<std::string>{"0", "1", "2"}, "0"));
    html +=
        line(label("ITOL", "Fragment tolerance ±") + input("ITOL", "0.5", "text", " size=\"6\"") +
             " " + select("ITOLU", kFragmentToleranceUnits, "Da"));
  }
  html += line(label("MASS", "Mass values") +
               select("MASS", std::vector<std::string>{"Monoisotopic", "Average"}, "Monoisotopic"));
  // Both branches post the same field name, CHARGE, with different lists; only one of them is ever
  // written into a form.
  if (kind == SearchKind::kFingerprint) {
    html += line(label("CHARGE", "Peptide charge") + select("CHARGE", kFingerprintCharges, "1+"));
    html += line(label("SEG", "Protein mass (kDa)") + input("SEG", "", "text", " size=\"6\""));
  } else {
    html += line(label("CHARGE", "Peptide charge") + select("CHARGE", kMsmsCharges, "2+ and 3+"));
  }
  return html + "</fieldset>\n";
}

// The tests overlap. An MS/MS search gets file, format and instrument; a fingerprint gets file,
// format and typed masses; a sequence query gets instrument, precursor and typed query.
std::string dataFields(SearchKind kind, const FormChoices& choices) {
  std::string html = "<fieldset><legend>Data</legend>\n";
  if (kind != SearchKind::kSequenceQuery) {
    html += line(label("FILE", "Peak list file") + input("FILE", "", "file"));
    html += line(label("FORMAT", "Format") + select("FORMAT", choices.formats, "Korvex generic"));
  }
  if (kind != SearchKind::kFingerprint) {
    html += line(label("INSTRUMENT", "Instrument") +
                 select("INSTRUMENT", choices.instruments, "ESI-TRAP"));
  }
  if (kind == SearchKind::kSequenceQuery) {
    html +=
        line(label("PRECURSOR", "Precursor m/z") + input("PRECURSOR", "", "text", " size=\"10\""));
  }
  if (kind != SearchKind::kMsms) {
    html += line(label("QUE", kind == SearchKind::kFingerprint ? "Peptide masses"
                                                               : "Query (masses, seq(), tag())") +
                 "<textarea id=\"QUE\" name=\"QUE\" rows=\"6\" cols=\"60\"></textarea>");
  }
  return html + "</fieldset>\n";
}

std::string optionFields(SearchKind kind, const FormChoices& choices) {
  std::string html = "<fieldset><legend>Options</legend>\n";
  // An unticked box posts nothing, so a search without decoys is one where DECOY is absent, not
  // one where it is 0.
  html += line(label("DECOY", "Decoy search") + input("DECOY", "1", "checkbox", " checked"));
  html +=
      line(label("TARGET_FDR_PERCENT", "Target FDR (%)") +
           input("TARGET_FDR_PERCENT", "1", "number", " min=\"0.01\" max=\"50\" step=\"0.01\""));
  if (kind == SearchKind::kMsms) {
    html +=
        line(label("ERRORTOLERANT", "Error tolerant") + input("ERRORTOLERANT", "1", "checkbox"));
    if (!choices.crosslinking.empty()) {
      // The engine refuses a crosslinking search against decoys: the
      // form's script clears and disables the decoy box while a method is
      // chosen (a disabled box is not posted), and the note says why.
      html += line(label("CROSSLINKING", "Crosslinking") +
                   select("CROSSLINKING", choices.crosslinking, "", false, true) +
                   " <span id=\"CROSSLINKING_NOTE\" class=\"muted\">" +
                   escapeHtml(kCrosslinkingDecoyNote) + "</span>");
      // Loaded only along with the selector it serves. With defer it runs after the page is
      // parsed, when the controls exist. The path is relative to the page's address, one directory
      // up.
      html += "<script src=\"../search_form.js\" defer></script>\n";
    }
  }
  return html + "</fieldset>\n";
}

}  // namespace

// These words have to agree with the ones runForm compares. With no default label, a compiler can
// warn when a new kind is not handled; MS/MS leaves the switch for the last return.
const char* searchWord(SearchKind kind) {
  switch (kind) {
    case SearchKind::kFingerprint:
      return "PMF";
    case SearchKind::kSequenceQuery:
      return "SQ";
    case SearchKind::kMsms:
      break;
  }
  return "MIS";
}

const char* searchTitle(SearchKind kind) {
  switch (kind) {
    case SearchKind::kFingerprint:
      return "Peptide mass fingerprint";
    case SearchKind::kSequenceQuery:
      return "Sequence query";
    case SearchKind::kMsms:
      break;
  }
  return "MS/MS ion search";
}

std::string searchFormHtml(SearchKind kind, const FormChoices& choices,
                           const std::string& sessionId) {
  std::string html;
  if (!choices.problems.empty()) {
    std::string names;
    // Joined as plain text and escaped once as a whole below; escaping here too would show
    // entities to the reader.
    for (const std::string& problem : choices.problems)
      names += (names.empty() ? "" : ", ") + problem;
    html += "<p class=\"notice\">Some choices are missing: cannot read " + escapeHtml(names) +
            ".</p>\n";
  }
  // In a CGI query without "=" the "+" separates command-line arguments, so the id has to be
  // encoded: "ab+c" goes out as "ab%2Bc" and stays one argument.
  const std::string action =
      "nph-korvex?1" + (sessionId.empty() ? std::string() : "+--sessionID+" + urlEncode(sessionId));
  // Multipart is what makes the browser send the contents of FILE; the default encoding would send
  // only the file's name.
  html += "<form id=\"search\" method=\"post\" action=\"" + escapeHtml(action) +
          "\" enctype=\"multipart/form-data\" accept-charset=\"UTF-8\">\n";
  html += commonFields(kind, choices) + toleranceFields(kind) + dataFields(kind, choices) +
          optionFields(kind, choices);
  html +=
      "<p><button type=\"submit\" id=\"start\">Start search</button> "
      "<button type=\"reset\">Reset</button></p>\n</form>\n"
      "<p class=\"muted\">Field reference: docs/search-form-fields.md of the korvex "
      "sources.</p>\n";
  return html;
}

std::vector<std::string> postedFieldNames(SearchKind kind) {
  // One dummy entry in each optional list makes its field appear. The other lists can stay empty,
  // since their selectors are written regardless.
  FormChoices all;
  all.taxonomy = {"t"};
  all.quantitation = {"q"};
  all.crosslinking = {"c"};
  const std::string html = searchFormHtml(kind, all);
  std::set<std::string> names;
  // The searched text is seven characters long, blank and quote included, so the name starts at
  // offset 7 and runs to the next quote. This relies on the builders writing the attribute in
  // exactly this form. The set drops repeats and sorts the names.
  for (std::size_t at = html.find(" name=\""); at != std::string::npos;
       at = html.find(" name=\"", at + 1)) {
    const std::size_t start = at + 7;
    names.insert(html.substr(start, html.find('"', start) - start));
  }
  return {names.begin(), names.end()};
}

std::string formFieldReference() {
  std::map<std::string, std::string> meanings;
  for (const FieldNote& note : kFieldNotes) meanings[note.name] = note.meaning;
  std::string text =
      "# Search form fields\n\n"
      "The fields `nph-korvex` reads from a search request (a `multipart/form-data` POST to\n"
      "`cgi/nph-korvex?1`), in the order of the engine's form table, which is also the order\n"
      "of a results file's parameters section. Names match ignoring case; a field given twice\n"
      "keeps its first value unless the table says it repeats. The search forms that\n"
      "`korvex-form` serves post these fields.\n\n"
      "This page is made by `korvex-form --fields` from the engine's table\n"
      "(`src/nph_korvex/params/form_fields.def`) and the meanings beside it\n"
      "(`tools/pages/form_field_notes.def`); a unit test keeps it current.\n\n"
      "| Field | Meaning |\n|---|---|\n";
  for (const char* name : kEngineFields) {
    // A field without a note still gets its row, with an empty meaning.
    std::string meaning = meanings.contains(name) ? meanings[name] : std::string();
    std::string escaped;
    // A bare "|" would end the table cell, so "a|b" is written with a backslash before the bar.
    for (const char c : meaning) escaped += c == '|' ? std::string("\\|") : std::string(1, c);
    text += std::string("| `") + name + "` | " + escaped + " |\n";
  }
  text +=
      "\n## FORMAT: the peak-list formats\n\n"
      "The names a search form or a client program may send as `FORMAT`, from the engine's\n"
      "own list, in its order:\n\n";
  for (int format = 0; format < kPeakListFormatCount; ++format) {
    text += std::string("- `") + peakListFormatName(format) + "`\n";
  }
  text +=
      "\nA value is taken as the first name it begins with, letter case ignored; any other\n"
      "value is refused with message 89 (\"Invalid FORMAT parameter passed from the form\n"
      "(%s)\"). Without `FORMAT` the peak list is read as `Korvex generic`, the generic\n"
      "text format (`BEGIN IONS` ... `END IONS` blocks; the demo's\n"
      "`demo/data/Ecoli_MS2_small.mgf.gz` is one); the other names say their file types.\n";
  return text;
}

std::vector<std::string> unmatchedFieldNotes() {
  std::set<std::string> engine(std::begin(kEngineFields), std::end(kEngineFields));
  std::set<std::string> notes;
  for (const FieldNote& note : kFieldNotes) notes.insert(note.name);
  std::vector<std::string> unmatched;
  // The algorithm needs sorted ranges, which the sets provide. Engine names A and B against notes
  // B and C give A and C; the result does not say which side a name came from, and is empty when
  // the tables agree.
  std::set_symmetric_difference(engine.begin(), engine.end(), notes.begin(), notes.end(),
                                std::back_inserter(unmatched));
  return unmatched;
}

}  // namespace korvex::pages
