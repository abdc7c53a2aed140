# The layer check (LayerIncludes.cmake) against small trees with one file per folder it
# checks: the clean tree passes; each include a folder's rule forbids, and a source folder
# without a rule, fail and name the file.
#   cmake -DROOT=<project> -DWORK=<scratch dir> -P this file

set(_failures 0)

# The clean tree: every folder the check reads, each file including what its rule allows.
set(_clean
    "nam/Model.h|#include <Eigen/Dense>\n#include <nlohmann/json.hpp>\n"
    "nam/tests/ModelTest.cpp|#include <gtest/gtest.h>\n#include \"nam/Model.h\"\n"
    "source/dsp/Filter.h|#include <cmath>\n#include \"dsp/Maths.h\"\n"
    "source/engine/Engine.h|#include \"dsp/Filter.h\"\n#include \"nam/Model.h\"\n#include <juce_core/juce_core.h>\n#include \"BinaryData.h\"\n"
    "source/PluginProcessor.cpp|#include \"engine/Engine.h\"\n#include \"ui/Editor.h\"\n"
    "source/Processor.h|#include <juce_audio_processors/juce_audio_processors.h>\n"
    "source/ui/Editor.h|#include \"Processor.h\"\n#include \"engine/Engine.h\"\n"
    "host/Host.cpp|#include <pluginterfaces/base/funknown.h>\n#include <nlohmann/json.hpp>\n")

# _case(<name> <file> <added line> <should pass> [<named>]): the clean tree with <added
# line> appended to <file> (none: "-"); the check must pass, or fail naming <named> (by
# default <file>).
function(_case _name _file _line _shouldPass)
    set(_named "${_file}")
    if(ARGC GREATER 4)
        set(_named "${ARGV4}")
    endif()
    set(_root "${WORK}/${_name}")
    file(REMOVE_RECURSE "${_root}")
    foreach(_entry IN LISTS _clean)
        string(FIND "${_entry}" "|" _bar)
        string(SUBSTRING "${_entry}" 0 ${_bar} _path)
        math(EXPR _from "${_bar} + 1")
        string(SUBSTRING "${_entry}" ${_from} -1 _text)
        file(WRITE "${_root}/${_path}" "${_text}")
    endforeach()
    if(NOT _file STREQUAL "-")
        file(APPEND "${_root}/${_file}" "${_line}\n")
    endif()

    execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${_root} -P "${CMAKE_CURRENT_LIST_DIR}/LayerIncludes.cmake"
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    string(REGEX REPLACE "[ \t\r\n]+" " " _said "${_out} ${_err}")
    if(_shouldPass AND NOT _rc EQUAL 0)
        message(SEND_ERROR "${_name}: the check failed: ${_said}")
        math(EXPR _failures "${_failures} + 1")
    elseif(NOT _shouldPass AND _rc EQUAL 0)
        message(SEND_ERROR "${_name}: the check passed")
        math(EXPR _failures "${_failures} + 1")
    elseif(NOT _shouldPass AND NOT _said MATCHES "${_named}")
        message(SEND_ERROR "${_name}: the check failed without naming ${_named}: ${_said}")
        math(EXPR _failures "${_failures} + 1")
    endif()
    set(_failures ${_failures} PARENT_SCOPE)
endfunction()

_case(clean - - TRUE)
_case(nam_juce nam/Model.h "#include <juce_core/juce_core.h>" FALSE)
_case(nam_gtest nam/Model.h "#include <gtest/gtest.h>" FALSE)
_case(nam_tests_dsp nam/tests/ModelTest.cpp "#include \"dsp/Filter.h\"" FALSE)
_case(dsp_juce source/dsp/Filter.h "#include <juce_core/juce_core.h>" FALSE)
_case(dsp_engine source/dsp/Filter.h "#include \"engine/Engine.h\"" FALSE)
_case(dsp_nam source/dsp/Filter.h "#include \"nam/Model.h\"" FALSE)
_case(engine_ui source/engine/Engine.h "#include \"ui/Editor.h\"" FALSE)
_case(engine_processor source/engine/Engine.h "#include \"Processor.h\"" FALSE)
_case(processor_ui_elsewhere source/Processor.h "#include \"ui/Editor.h\"" FALSE)
_case(processor_nam source/Processor.h "#include \"nam/Model.h\"" FALSE)
_case(host_juce host/Host.cpp "#include <juce_core/juce_core.h>" FALSE)
_case(host_dsp host/Host.cpp "#include \"dsp/Filter.h\"" FALSE)
_case(unknown_header source/ui/Editor.h "#include <boost/any.hpp>" FALSE)
_case(new_source_folder source/extra/Extra.h "#include <cmath>" FALSE "source/extra/ has no row")

if(_failures GREATER 0)
    message(FATAL_ERROR "${_failures} case(s) failed")
endif()
