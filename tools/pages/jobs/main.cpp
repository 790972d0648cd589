// korvex-jobs (also login.pl): see pages/jobs_program.h.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "pages/cgi_request.h"
#include "pages/jobs_program.h"

// The program's own name decides only when SCRIPT_NAME is unset or empty. Relative paths start at
// the working directory, which both pages take as cgi/.
int main(int, char** argv) {
  const auto request = korvex::pages::CgiRequest::fromEnvironment();
  if (korvex::pages::reachedAsLoginPage(std::getenv("SCRIPT_NAME"), argv[0])) {
    return korvex::pages::runLogin(request, std::filesystem::current_path(), std::cout);
  }
  return korvex::pages::runJobs(request, std::filesystem::current_path(), std::cout);
}
