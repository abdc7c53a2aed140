# The mended VST3 client against copies of JUCE's files, as found and doctored: a client
# or a JUCE version the edits were not written for stops the configure with a message
# naming what differs, unless KRAKEL_ALLOW_UNPATCHED_VST3_CLIENT is on (then JUCE's
# client is built unchanged, with a warning).
#   cmake -DROOT=<project> -DJUCE_MODULES_DIR=<JUCE modules> -DWORK=<scratch dir> -P this file

set(_files
    juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    juce_audio_processors/format_types/juce_VST3Common.h
    juce_core/system/juce_StandardHeader.h)

set(_failures 0)

# _case(<name> <file> <text> <changed text> <opt-out> <expected result> <expected message>...):
# copies JUCE's files with <text> replaced in <file> (none: "-"), runs the script and
# checks its exit code (0 or not 0) and that its output holds each expected message.
function(_case _name _file _text _changed _optOut _shouldPass)
    set(_modules "${WORK}/${_name}/modules")
    file(REMOVE_RECURSE "${WORK}/${_name}")
    foreach(_f IN LISTS _files)
        file(READ "${JUCE_MODULES_DIR}/${_f}" _content)
        if(_f STREQUAL _file)
            string(FIND "${_content}" "${_text}" _at)
            if(_at EQUAL -1)
                message(SEND_ERROR "${_name}: the text to change is not in ${_f}")
            endif()
            string(REPLACE "${_text}" "${_changed}" _content "${_content}")
        endif()
        file(WRITE "${_modules}/${_f}" "${_content}")
    endforeach()

    execute_process(
        COMMAND "${CMAKE_COMMAND}" -DJUCE_MODULES_DIR=${_modules} -DKRAKEL_VST3_CLIENT_OUT=${WORK}/${_name}/out
                -DKRAKEL_ALLOW_UNPATCHED_VST3_CLIENT=${_optOut} -P "${ROOT}/cmake/Vst3ClientFix.cmake"
        RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    # CMake breaks and indents long messages: compare with single spaces.
    string(REGEX REPLACE "[ \t\r\n]+" " " _said "${_out} ${_err}")

    set(_problems "")
    if(_shouldPass AND NOT _rc EQUAL 0)
        list(APPEND _problems "failed (${_rc})")
    elseif(NOT _shouldPass AND _rc EQUAL 0)
        list(APPEND _problems "passed")
    endif()
    foreach(_expected IN LISTS ARGN)
        string(FIND "${_said}" "${_expected}" _at)
        if(_at EQUAL -1)
            list(APPEND _problems "did not say \"${_expected}\"")
        endif()
    endforeach()
    if(_problems)
        message(SEND_ERROR "${_name}: ${_problems}\n${_out}${_err}")
    endif()
endfunction()

set(_wrapper juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)
set(_header juce_core/system/juce_StandardHeader.h)
set(_optOut "KRAKEL_ALLOW_UNPATCHED_VST3_CLIENT is ON: JUCE's client is built unchanged")
set(_stop "configure with -DKRAKEL_ALLOW_UNPATCHED_VST3_CLIENT=ON")

# As found: mended.
_case(as-found - - - OFF TRUE "mended: TRUE")
file(READ "${WORK}/as-found/out/juce_VST3_Wrapper.cpp" _mended)
foreach(_include KrakelClientHooks.h KrakelSetStateInformation.inc KrakelProcessing.inc)
    string(FIND "${_mended}" "#include \"${_include}\"" _at)
    if(_at EQUAL -1)
        message(SEND_ERROR "as found: the mended client does not include ${_include}")
    endif()
endforeach()

# One anchor changed, in a line the edit keeps and in the text an edit replaces whole.
foreach(_optOutValue OFF ON)
    if(_optOutValue)
        set(_pass TRUE)
        set(_says "${_optOut}" "mended: FALSE")
    else()
        set(_pass FALSE)
        set(_says "${_stop}")
    endif()
    _case(prepare-${_optOutValue} ${_wrapper} "bufferMapper.prepare (bufferSize);" "bufferMapper.prepare (bufferSize + 0);"
          ${_optOutValue} ${_pass} "\"preparePlugin: the scratch size and the prepared rate remembered\"" "JUCE 7.0.5" ${_says})
    _case(set-state-${_optOutValue} ${_wrapper} "// found a JUCE private data section" "// found JUCE's private data"
          ${_optOutValue} ${_pass} "\"setStateInformation, replaced whole\"" ${_says})
    _case(common-${_optOutValue} juce_audio_processors/format_types/juce_VST3Common.h
          "const auto mapping = map[busIndex];" "const auto mapping = map.at (busIndex);"
          ${_optOutValue} ${_pass} "\"juce_VST3Common.h: the channel mapping by reference\"" ${_says})
    # Another version, even with the text unchanged.
    _case(version-${_optOutValue} ${_header} "#define JUCE_BUILDNUMBER        5" "#define JUCE_BUILDNUMBER        6"
          ${_optOutValue} ${_pass} "it requires JUCE 7.0.5, found JUCE 7.0.6" ${_says})
endforeach()

file(REMOVE_RECURSE "${WORK}")
