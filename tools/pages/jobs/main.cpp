// korvex-jobs: see pages/jobs_program.h.
#include <filesystem>
#include <iostream>

#include "pages/cgi_request.h"
#include "pages/jobs_program.h"

int main() {
  return korvex::pages::runJobs(korvex::pages::CgiRequest::fromEnvironment(),
                                std::filesystem::current_path(), std::cout);
}
