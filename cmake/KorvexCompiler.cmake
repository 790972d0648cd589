# Compiler settings shared by every target of the project.

find_program(KORVEX_CCACHE ccache)
if(KORVEX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KORVEX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KORVEX_CCACHE})
endif()

if(KORVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings are errors on our own code only; third-party headers come in as
# system includes and stay quiet.
function(korvex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
