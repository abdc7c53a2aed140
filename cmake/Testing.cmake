include(GoogleTest)

# krakel_add_gtest(<name> SOURCES <files...> LIBS <targets...>
#                  [LABELS <labels...>] [LABEL_TESTS <label> <gtest filter> ...])
# One GoogleTest program whose cases CTest lists one by one. Every case carries the label of
# its folder (nam, dsp, engine, plugin, resources, ui) and the LABELS given; LABEL_TESTS adds
# a label to the cases a gtest filter picks ("Suite.*:Suite.CasePrefix*", no '-' part). A
# case takes the label of the first LABEL_TESTS filter that picks it. scripts/test.sh runs
# its sanitizer stages by label (`sanitize`, `tsan`), so a case joins a stage here: by its
# program's LABELS, by its suite in a filter, or by its name. Each filter pattern must pick
# at least one case, or the build fails: a renamed case cannot leave its stage unnoticed.
# Each program with a label is also built by the target <label>_test_programs.
function(krakel_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;LABEL_TESTS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)

    get_filename_component(_area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    set(_program_labels ${_area} ${ARG_LABELS})
    list(LENGTH ARG_LABEL_TESTS _count)
    math(EXPR _odd "${_count} % 2")
    if(_odd)
        message(FATAL_ERROR "${name}: LABEL_TESTS takes pairs of a label and a gtest filter")
    endif()

    # Before the discovery, so that a failed check leaves the last good lists in place.
    set(_patterns "")
    set(_index 1)
    while(_index LESS _count)
        list(GET ARG_LABEL_TESTS ${_index} _filter)
        string(REPLACE ":" ";" _filter_patterns "${_filter}")
        list(APPEND _patterns ${_filter_patterns})
        math(EXPR _index "${_index} + 2")
    endwhile()
    if(_patterns)
        string(REPLACE ";" ":" _patterns_arg "${_patterns}")
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${name}>" "-DPATTERNS=${_patterns_arg}"
                    -P "${KRAKEL_TESTING_DIR}/CheckTestFilters.cmake"
            VERBATIM)
    endif()

    # One discovery per filter (less what earlier filters picked) and one for the rest, so
    # that no case is listed twice. GoogleTest's module sets one label per discovery only;
    # the lists it records get their full label lists from the file included after them.
    set(_include "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    set(_script "")
    set(_taken "")
    set(_taken_list "")
    set(_index 0)
    set(_labels_used ${ARG_LABELS})
    while(_count GREATER 0)
        list(POP_FRONT ARG_LABEL_TESTS _label _filter)
        math(EXPR _count "${_count} - 2")
        if(_filter MATCHES "-")
            message(FATAL_ERROR "${name}: the filter of ${_label} must not have a '-' part")
        endif()
        set(_pick "${_filter}")
        if(_taken)
            string(APPEND _pick "-${_taken}")
        endif()
        set(_list "krakel_${name}_${_index}")
        gtest_discover_tests(${name} TEST_FILTER "${_pick}" TEST_LIST ${_list}
                             DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
        set(_all_labels ${_program_labels} ${_label})
        string(APPEND _script "if(${_list})\n"
                              "  set_tests_properties(\${${_list}} PROPERTIES LABELS \"${_all_labels}\")\n"
                              "endif()\n")
        list(APPEND _taken_list ${_filter})
        list(JOIN _taken_list ":" _taken)
        list(APPEND _labels_used ${_label})
        math(EXPR _index "${_index} + 1")
    endwhile()

    set(_rest_list "krakel_${name}_rest")
    if(_taken)
        gtest_discover_tests(${name} TEST_FILTER "-${_taken}" TEST_LIST ${_rest_list}
                             DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
    else()
        gtest_discover_tests(${name} TEST_LIST ${_rest_list} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
    endif()
    string(APPEND _script "if(${_rest_list})\n"
                          "  set_tests_properties(\${${_rest_list}} PROPERTIES LABELS \"${_program_labels}\")\n"
                          "endif()\n")
    file(WRITE "${_include}" "${_script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")

    list(REMOVE_DUPLICATES _labels_used)
    foreach(_label IN LISTS _labels_used)
        if(NOT TARGET ${_label}_test_programs)
            add_custom_target(${_label}_test_programs)
        endif()
        add_dependencies(${_label}_test_programs ${name})
    endforeach()
endfunction()

set(KRAKEL_TESTING_DIR "${CMAKE_CURRENT_LIST_DIR}")
