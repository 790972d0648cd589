// The search forms: one page per search kind, posting multipart to the
// engine (nph-korvex?1) the fields the engine's form table names, with the
// selectors filled from the installation (form_choices.h). Also the field
// reference for docs/, made from the engine's form table and the meanings
// beside it (form_field_notes.def).
#pragma once

#include <string>
#include <vector>

#include "pages/form_choices.h"

namespace korvex::pages {

enum class SearchKind { kMsms, kFingerprint, kSequenceQuery };

// "MIS", "PMF", "SQ": the SEARCH value; also what korvex-form?search= takes.
const char* searchWord(SearchKind kind);
const char* searchTitle(SearchKind kind);

// The body of the form page. A session id given to the page goes on to the
// engine, which takes it from its command line (nph-korvex?1+--sessionID+ID).
std::string searchFormHtml(SearchKind kind, const FormChoices& choices,
                           const std::string& sessionId = "");

// Every field name a form built here may post.
std::vector<std::string> postedFieldNames(SearchKind kind);

// The engine's form fields in table order with their meanings, as a
// Markdown page.
std::string formFieldReference();

// Field names of the engine's table that have no meaning written beside
// them, and meanings of names the table does not have.
std::vector<std::string> unmatchedFieldNotes();

}  // namespace korvex::pages
