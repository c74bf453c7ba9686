# Reads ctest's machine output for scripts/test.sh, so that the script never parses ctest's text.
#   cmake -DJSON=<ctest --show-only=json-v1 output> -DOUT=<file> -P CtestResults.cmake
#       writes the names of the tests listed, one per line
#   cmake -DJUNIT=<ctest --output-junit file> -DOUT=<file> -P CtestResults.cmake
#       writes "PASSED FAILED": tests that ran and passed, and tests that failed or could not run
#       (a missing executable); disabled tests count as neither

cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED OUT)
  message(FATAL_ERROR "OUT is not set")
endif()

if(DEFINED JSON)
  file(READ ${JSON} json)
  string(JSON count LENGTH "${json}" tests)
  set(names "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name GET "${json}" tests ${i} name)
      string(APPEND names "${name}\n")
    endforeach()
  endif()
  file(WRITE ${OUT} "${names}")
elseif(DEFINED JUNIT)
  file(READ ${JUNIT} xml)
  string(REGEX MATCHALL "<testcase [^>]*status=\"[a-z]+\"" cases "${xml}")
  set(passed 0)
  set(failed 0)
  foreach(case IN LISTS cases)
    string(REGEX REPLACE ".*status=\"([a-z]+)\"$" "\\1" status "${case}")
    if(status STREQUAL "run")
      math(EXPR passed "${passed} + 1")
    elseif(NOT status STREQUAL "disabled")
      math(EXPR failed "${failed} + 1")
    endif()
  endforeach()
  file(WRITE ${OUT} "${passed} ${failed}\n")
else()
  message(FATAL_ERROR "give JSON or JUNIT")
endif()
