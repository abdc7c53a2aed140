# Fails when a gtest filter pattern that gives cases a label picks no case of the program
# (a case renamed or removed), so that the case cannot leave its sanitizer stage silently.
# Run as: cmake -DPROGRAM=<test program> -DPATTERNS=<pattern:pattern...> -P CheckTestFilters.cmake
string(REPLACE ":" ";" _patterns "${PATTERNS}")
foreach(_pattern IN LISTS _patterns)
    execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${_pattern}"
                    OUTPUT_VARIABLE _listing RESULT_VARIABLE _result TIMEOUT 60)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${_result}")
    endif()
    # Case lines are indented under their suite's line.
    if(NOT _listing MATCHES "\n  [^ \n]")
        get_filename_component(_name "${PROGRAM}" NAME)
        message(FATAL_ERROR "${_name}: the label filter '${_pattern}' picks no test; "
                            "a case it named was renamed or removed (see krakel_add_gtest)")
    endif()
endforeach()
