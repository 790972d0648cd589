// korvex-form: see pages/form_program.h.
#include <filesystem>
#include <iostream>
#include <string_view>

#include "pages/cgi_request.h"
#include "pages/form_page.h"
#include "pages/form_program.h"

// A sole --fields argument prints the field reference, with exit code 1 when standard output
// failed; any other call serves the request found in the environment.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--fields") {
    std::cout << korvex::pages::formFieldReference();
    return std::cout.good() ? 0 : 1;
  }
  return korvex::pages::runForm(korvex::pages::CgiRequest::fromEnvironment(),
                                std::filesystem::current_path(), std::cout);
}
