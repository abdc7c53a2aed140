# The check that a label's gtest filter still picks cases (cmake/CheckTestFilters.cmake),
# run on a real test program: filters that pick a case pass; a filter, or one pattern of
# it, that picks nothing (a case renamed or removed) fails and names the pattern.
#   cmake -DROOT=<project> -DPROGRAM=<gtest program> -DSUITE=<a suite of it> -P this file

set(_failures 0)

# _case(<filter> <should pass>)
function(_case _filter _shouldPass)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=${PROGRAM}" "-DPATTERNS=${_filter}"
                            -P "${ROOT}/cmake/CheckTestFilters.cmake"
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    string(REGEX REPLACE "[ \t\r\n]+" " " _said "${_out} ${_err}")
    if(_shouldPass AND NOT _rc EQUAL 0)
        message(SEND_ERROR "'${_filter}': the check failed: ${_said}")
        math(EXPR _failures "${_failures} + 1")
    elseif(NOT _shouldPass AND (_rc EQUAL 0 OR NOT _said MATCHES "picks no test"))
        message(SEND_ERROR "'${_filter}': the check did not fail with 'picks no test': ${_said}")
        math(EXPR _failures "${_failures} + 1")
    endif()
    set(_failures ${_failures} PARENT_SCOPE)
endfunction()

_case("${SUITE}.*" TRUE)
_case("${SUITE}.*:*.*" TRUE)
_case("NoSuchSuite.*" FALSE)
_case("${SUITE}.NoSuchCase" FALSE)
_case("${SUITE}.*:NoSuchSuite.*" FALSE)

if(_failures GREATER 0)
    message(FATAL_ERROR "${_failures} case(s) failed")
endif()
