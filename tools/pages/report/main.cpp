// korvex-report: see pages/report_program.h.
#include <filesystem>
#include <iostream>

#include "pages/cgi_request.h"
#include "pages/report_program.h"

int main() {
  return korvex::pages::runReport(korvex::pages::CgiRequest::fromEnvironment(),
                                  std::filesystem::current_path(), std::cout);
}
