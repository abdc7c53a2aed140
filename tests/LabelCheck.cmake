# The sanitizer stages of scripts/test.sh pick their cases by label (ctest -L sanitize,
# ctest -L tsan). A label lost where the programs are declared (krakel_add_gtest) leaves a
# stage smaller and still green, so this asks CTest, as the stages do, which cases each
# label picks in this build tree and requires the named ones among them.
#   cmake -DBUILD=<build tree> -DWORK=<scratch folder> -DCTEST=<ctest>
#         -DSANITIZE=<case:case...> -DTSAN=<case:case...> -P LabelCheck.cmake
# CTest writes its log into the tree it reads; run inside the main run it would write over
# the log of that run. So the test lists (CTestTestfile.cmake, which include the generated
# lists by absolute path) are copied to WORK and CTest reads them there.

cmake_minimum_required(VERSION 3.22)

file(REMOVE_RECURSE "${WORK}")
set(_folders ".")
while(_folders)
    list(POP_FRONT _folders _folder)
    set(_file "${BUILD}/${_folder}/CTestTestfile.cmake")
    if(NOT EXISTS "${_file}")
        continue()
    endif()
    file(COPY "${_file}" DESTINATION "${WORK}/${_folder}")
    file(STRINGS "${_file}" _subdirs REGEX "^subdirs\\(")
    foreach(_line IN LISTS _subdirs)
        string(REGEX REPLACE "^subdirs\\(\"(.*)\"\\)$" "\\1" _sub "${_line}")
        list(APPEND _folders "${_folder}/${_sub}")
    endforeach()
endwhile()

set(_failures 0)
foreach(_label sanitize tsan)
    string(TOUPPER "${_label}" _var)
    execute_process(COMMAND "${CTEST}" --test-dir "${WORK}" -N -L "${_label}"
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "ctest -N -L ${_label} failed (${_rc}): ${_out}${_err}")
    endif()
    string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" _lines "${_out}")
    set(_picked "")
    foreach(_line IN LISTS _lines)
        string(REGEX REPLACE "^Test +#[0-9]+: " "" _name "${_line}")
        list(APPEND _picked "${_name}")
    endforeach()
    list(LENGTH _picked _count)
    string(REPLACE ":" ";" _required "${${_var}}")
    foreach(_case IN LISTS _required)
        if(NOT _case IN_LIST _picked)
            message(SEND_ERROR "label '${_label}' does not pick ${_case} (it picks ${_count} cases); "
                               "see LABELS and LABEL_TESTS in the folder's CMakeLists.txt and "
                               "krakel_add_gtest in cmake/Testing.cmake")
            math(EXPR _failures "${_failures} + 1")
        endif()
    endforeach()
    message(STATUS "${_label}: ${_count} cases")
endforeach()

if(_failures GREATER 0)
    message(FATAL_ERROR "${_failures} case(s) missing from their sanitizer stage")
endif()
