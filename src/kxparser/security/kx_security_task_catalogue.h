// The rights the system asks about: the security tasks by id, with the value
// type a group grants each with and what each does. The shipped catalogue
// config/security_tasks.xml and the table of docs/formats/security-files.md
// are checked against this table by the security tests, so that the ids a
// lab puts in its groups are the ones the code asks for.
#pragma once

namespace tessolin {

enum SecurityTaskId : int {
  kTaskPmfSearch = 1,
  kTaskMsmsSearch = 2,
  kTaskNoEnzymeMsmsSearch = 3,
  kTaskNoEnzymePmfSearch = 4,
  kTaskMaxSearchesPerUser = 5,
  kTaskHighestPriority = 6,
  kTaskMaxQueries = 7,
  kTaskMaxExecutionTime = 8,
  kTaskDatabaseDenyList = 9,
  kTaskDatabaseList = 10,
  kTaskMaxVarMods = 11,
  kTaskMaxEtVarMods = 12,
  kTaskSubmitAsOtherUser = 22,
  kTaskErrTolMaxAccessions = 50,
  kTaskMaxQueriesNoEnzyme = 51,
  kTaskFastaFileCount = 52,
  kTaskNoQuantitation = 53,
  kTaskDataUrlSchemes = 54,
  kTaskDataUrlSizeLimit = 55,
};

struct SecurityTaskEntry {
  SecurityTaskId id;
  const char* name;              // kxs:task_name
  int type;                      // kxs:type: 0 granted by presence, 2 an upper limit, 10 texts
  const char* shortDescription;  // kxs:short_desc
  const char* effect;            // what granting it does (the documentation's words)
};

inline constexpr SecurityTaskEntry kSecurityTaskCatalogue[] = {
    {kTaskPmfSearch, "pmf_search", 0, "Peptide mass fingerprint searches",
     "may run peptide mass fingerprints (else message 445)"},
    {kTaskMsmsSearch, "msms_search", 0, "MS/MS ion searches and sequence queries",
     "may run MS/MS ion searches and sequence queries (else message 444)"},
    {kTaskNoEnzymeMsmsSearch, "no_enzyme_msms_search", 0, "MS/MS searches without an enzyme",
     "may run them with the enzyme NONE (else message 446)"},
    {kTaskNoEnzymePmfSearch, "no_enzyme_pmf_search", 0, "Fingerprints without an enzyme",
     "may run fingerprints with the enzyme NONE (else message 447)"},
    {kTaskMaxSearchesPerUser, "max_searches_per_user", 2, "Searches at once",
     "its value replaces MaxSearchesPerUser: searches at once from one client (message 363)"},
    {kTaskHighestPriority, "highest_priority", 2, "Highest priority",
     "its value is the highest priority the user's searches may ask for"},
    {kTaskMaxQueries, "max_queries", 2, "Queries per search", "its value replaces MaxQueries"},
    {kTaskMaxExecutionTime, "max_execution_time", 2, "Search time limit",
     "its value, in seconds, is the longest a search may run"},
    {kTaskDatabaseDenyList, "databases_refused", 0, "Databases: task 10 lists refused ones",
     "task 10 then lists the databases refused; without it, the ones permitted"},
    {kTaskDatabaseList, "databases", 10, "Databases",
     "its values are database names of korvex.dat: permitted (or, with task 9, refused); "
     "without task 10 no database may be searched"},
    {kTaskMaxVarMods, "max_variable_modifications", 2, "Variable modifications",
     "its value replaces MaxVarMods"},
    {kTaskMaxEtVarMods, "max_error_tolerant_modifications", 2,
     "Error-tolerant variable modifications", "its value replaces MaxEtVarMods"},
    {kTaskSubmitAsOtherUser, "submit_as_other_user", 0, "Submitting as another user",
     "may search under another user's id (USERID; else message 449) and repeat another "
     "user's search"},
    {kTaskErrTolMaxAccessions, "error_tolerant_max_accessions", 2, "Error-tolerant proteins",
     "its value replaces ErrTolMaxAccessions"},
    {kTaskMaxQueriesNoEnzyme, "max_queries_no_enzyme", 2, "Queries per search without an enzyme",
     "its value replaces MaxQueries in an MS/MS search with the enzyme NONE"},
    {kTaskFastaFileCount, "databases_per_search", 2, "Databases per search",
     "its value is how many databases one search may name (else message 531)"},
    {kTaskNoQuantitation, "no_quantitation", 0, "No quantitation",
     "refuses quantitation searches (message 530): grant it only to withhold quantitation"},
    {kTaskDataUrlSchemes, "dataurl_schemes", 10, "DATAURL schemes",
     "its values are the URL schemes (http, https, ftp) a DATAURL and its redirects may use "
     "(else message 560)"},
    {kTaskDataUrlSizeLimit, "dataurl_size_limit", 2, "DATAURL size",
     "its value is the largest DATAURL download in MB"},
};

}  // namespace tessolin
