# Fails when a program links the HTTP client library (libcurl) at start: it
# is loaded only when a request needs it (platform/curl_library.h), since
# mapping and relocating it and its TLS library cost every process's start.
# Run as: cmake -DPROGRAMS=<program;...> -P this.
if(NOT PROGRAMS)
  message(FATAL_ERROR "start_libraries_check: PROGRAMS is not set")
endif()
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND readelf --dynamic ${program}
                  OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "start_libraries_check: readelf could not read ${program}")
  endif()
  if(NOT dynamic MATCHES "NEEDED")
    message(FATAL_ERROR "start_libraries_check: ${program} names no shared library")
  endif()
  if(dynamic MATCHES "NEEDED[^\n]*libcurl")
    message(FATAL_ERROR "start_libraries_check: ${program} links libcurl at start")
  endif()
endforeach()
