# Fails when a file of an engine folder includes a header of a folder above
# it in src/nph_korvex/layers.txt, so that the engine's layers keep their
# arrows pointing down. Run as: cmake -DSOURCE_DIR=<top of the tree> -P this.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "layering_check: SOURCE_DIR is not set")
endif()
set(engine ${SOURCE_DIR}/src/nph_korvex)
file(STRINGS ${engine}/layers.txt layers REGEX "^[a-z]")
list(LENGTH layers layer_count)
if(layer_count EQUAL 0)
  message(FATAL_ERROR "layering_check: no layers in ${engine}/layers.txt")
endif()

# The folder a path under src/nph_korvex/ belongs to: the longest listed
# folder that holds it (input/xml before input); empty for the top (main).
function(layer_of path out)
  set(best "")
  foreach(layer IN LISTS layers)
    string(LENGTH "${layer}" length)
    string(LENGTH "${best}" best_length)
    if(path MATCHES "^${layer}/" AND length GREATER best_length)
      set(best ${layer})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(failures "")
file(GLOB_RECURSE sources RELATIVE ${engine} ${engine}/*.h ${engine}/*.cpp ${engine}/*.def)
foreach(source IN LISTS sources)
  layer_of(${source} own)
  if(own STREQUAL "")
    continue()  # main.cpp sits above every layer
  endif()
  list(FIND layers ${own} own_rank)
  file(STRINGS ${engine}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"nph_korvex/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"nph_korvex/([^\"]+)\".*$" "\\1" header "${line}")
    layer_of(${header} theirs)
    if(theirs STREQUAL "")
      string(APPEND failures "  ${source} includes ${header}, which is in no layer\n")
      continue()
    endif()
    list(FIND layers ${theirs} their_rank)
    if(their_rank GREATER own_rank)
      string(APPEND failures "  ${source} (${own}) includes ${header} (${theirs}, above it)\n")
    endif()
  endforeach()
endforeach()

# Every engine folder with sources must be a layer.
file(GLOB_RECURSE listed RELATIVE ${engine} ${engine}/*/CMakeLists.txt)
foreach(cmake_file IN LISTS listed)
  cmake_path(GET cmake_file PARENT_PATH folder)
  list(FIND layers ${folder} rank)
  if(rank EQUAL -1)
    string(APPEND failures "  ${folder}/ is not listed in layers.txt\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "An engine folder includes a header of a folder above it "
                      "(order: src/nph_korvex/layers.txt):\n${failures}")
endif()
