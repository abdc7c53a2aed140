# JUCE 7.0.5's VST3 client has faults that a host or a damaged project can trigger; the
# module is built from a copy of the client with them mended:
#
# - It trusts the size field of the "JUCEPrivateData" trailer of a stored component
#   state: a wrong size makes it read outside the data and crash the host. The size is
#   checked against the data first (a state that fails the check is ignored, like any
#   other damaged state).
# - It hands the trailer to ValueTree::readFromData, which believes every count in it: a
#   damaged count blocks the host for a minute, allocates gigabytes or overflows an int.
#   The trailer is checked first (krakelPrivateDataIsSound, defined by the plug-in:
#   bounded size, counts and nesting); a trailer that fails is ignored and the plug-in's
#   own state still loads.
# - It applies the trailer (the host's bypass) even when the plug-in refuses its own
#   block. The block goes first now, and the trailer follows only when the plug-in
#   accepted it (krakelLastStateWasAccepted); IComponent::setState answers kResultFalse
#   for a refused state.
# - It processes calls with a negative sample count, or with a bus array missing while
#   its count is not zero, and reads and writes out of bounds. Such a call is refused
#   with kInvalidArgument before the buffers are touched (krakelProcessCallIsValid).
# - It leaves the host's output buffers as they were when process() comes before
#   setActive or after deactivation: they get silence.
# - It copies a bus's channel mapping (which holds a std::vector) by value on every
#   process call, so every audio block allocates and frees. It takes a reference now.
# - It copies each block into scratch buffers sized for the block size announced in
#   setupProcessing; a host that sends a longer block overruns them. Such a block is
#   processed in consecutive pieces of the announced size.
# - It accepts any sample rate and any maximum block size in setupProcessing. It asks
#   the plug-in about the rate now (krakelSupportsSampleRate, defined by the processor)
#   and refuses a maximum below one sample (every block would be processed one sample
#   at a time).
# - A host may ignore that refusal and activate and process anyway; JUCE would then
#   prepare the plug-in for the set-up it had before (its default 44.1 kHz, or the last
#   accepted one) and play the host's audio at the wrong rate. After a refused set-up,
#   until one is accepted, setActive (true) answers kResultFalse and prepares nothing,
#   and process() writes silence. So does process() after a set-up at another rate
#   accepted while active (JUCE does not prepare the plug-in again then), until the host
#   activates it again.
#
# The C++ of the fixes lives in cmake/vst3_client/; each edit below replaces a piece of
# JUCE's text (an anchor) with an #include of it or a call into it. The anchors are
# JUCE 7.0.5's text: with any other JUCE, or a client that differs, the configure stops
# and names the edits that do not match. KRAKEL_ALLOW_UNPATCHED_VST3_CLIENT=ON (for
# someone porting to another JUCE) builds JUCE's client unchanged instead, without the
# fixes, with a warning.
#
# Run as a script (cmake -DJUCE_MODULES_DIR=… -DKRAKEL_VST3_CLIENT_OUT=… -P this file),
# it only writes the mended copy, or fails as the configure would.

set(KRAKEL_VST3_CLIENT_JUCE_VERSION "7.0.5")

# _krakel_juce_version(<modules dir> <variable>): "major.minor.build" as juce_core states it.
function(_krakel_juce_version _modules _out)
    set(_header "${_modules}/juce_core/system/juce_StandardHeader.h")
    set(_version "")
    if(EXISTS "${_header}")
        file(STRINGS "${_header}" _lines REGEX "^#define JUCE_(MAJOR_VERSION|MINOR_VERSION|BUILDNUMBER) ")
        foreach(_part MAJOR_VERSION MINOR_VERSION BUILDNUMBER)
            string(REGEX MATCH "#define JUCE_${_part} +([0-9]+)" _match "${_lines}")
            if(_match)
                list(APPEND _version "${CMAKE_MATCH_1}")
            else()
                list(APPEND _version "?")
            endif()
        endforeach()
        list(JOIN _version "." _version)
    else()
        set(_version "unknown (no ${_header})")
    endif()
    set(${_out} "${_version}" PARENT_SCOPE)
endfunction()

# _krakel_edit(<text variable> <name> <anchor> <replacement>): replaces the one
# occurrence of the anchor, or adds the edit's name to _krakel_failed_edits.
function(_krakel_edit _var _name _anchor _replacement)
    string(FIND "${${_var}}" "${_anchor}" _first)
    string(FIND "${${_var}}" "${_anchor}" _last REVERSE)
    if(_first EQUAL -1 OR NOT _first EQUAL _last)
        set(_krakel_failed_edits ${_krakel_failed_edits} "${_name}" PARENT_SCOPE)
    else()
        string(REPLACE "${_anchor}" "${_replacement}" _text "${${_var}}")
        set(${_var} "${_text}" PARENT_SCOPE)
    endif()
endfunction()

# krakel_mend_vst3_client(<JUCE modules dir> <output dir> <result variable>): writes the
# mended client to the output dir and sets the result to TRUE; stops the configure when
# JUCE is not the version the edits were written for, unless the opt-out is set (then
# the result is FALSE and JUCE's client is to be built as it is).
function(krakel_mend_vst3_client _modules _fixed_dir _result)
    set(_wrapper_file "${_modules}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
    set(_common_file "${_modules}/juce_audio_processors/format_types/juce_VST3Common.h")
    _krakel_juce_version("${_modules}" _found)
    set(_krakel_failed_edits "")

    if(NOT _found STREQUAL KRAKEL_VST3_CLIENT_JUCE_VERSION)
        set(_problem "it requires JUCE ${KRAKEL_VST3_CLIENT_JUCE_VERSION}, found JUCE ${_found} in ${_modules}")
    elseif(NOT EXISTS "${_wrapper_file}" OR NOT EXISTS "${_common_file}")
        set(_problem "JUCE ${_found} in ${_modules} lacks ${_wrapper_file} or ${_common_file}")
    else()
        file(READ "${_wrapper_file}" _wrapper)
        file(READ "${_common_file}" _common)

        _krakel_edit(_wrapper "the plug-in's hooks, before namespace juce"
"#endif

namespace juce
{

using namespace Steinberg;"
"#endif

#include \"KrakelClientHooks.h\"

namespace juce
{

using namespace Steinberg;")

        _krakel_edit(_wrapper "setStateInformation, replaced whole"
"    void setStateInformation (const void* data, int sizeAsInt)
    {
        bool unusedState = false;
        auto& flagToSet = juceVST3EditController != nullptr ? juceVST3EditController->inSetState : unusedState;
        const ScopedValueSetter<bool> scope (flagToSet, true);

        auto size = (uint64) sizeAsInt;

        // Check if this data was written with a newer JUCE version
        // and if it has the JUCE private data magic code at the end
        auto jucePrivDataIdentifierSize = std::strlen (kJucePrivateDataIdentifier);

        if ((size_t) size >= jucePrivDataIdentifierSize + sizeof (int64))
        {
            auto buffer = static_cast<const char*> (data);

            String magic (CharPointer_UTF8 (buffer + size - jucePrivDataIdentifierSize),
                          CharPointer_UTF8 (buffer + size));

            if (magic == kJucePrivateDataIdentifier)
            {
                // found a JUCE private data section
                uint64 privateDataSize;

                std::memcpy (&privateDataSize,
                             buffer + ((size_t) size - jucePrivDataIdentifierSize - sizeof (uint64)),
                             sizeof (uint64));

                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
            }
        }

        if (size > 0)
            pluginInstance->setStateInformation (data, static_cast<int> (size));
    }"
"    #include \"KrakelSetStateInformation.inc\"")

        _krakel_edit(_wrapper "setState's answer"
"            if (! getHostType().isFruityLoops() && readFromMemoryStream (state))
                return kResultTrue;

            if (readFromUnknownStream (state))
                return kResultTrue;"
"            if (! getHostType().isFruityLoops() && readFromMemoryStream (state))
                return setStateResult();

            if (readFromUnknownStream (state))
                return setStateResult();")

        _krakel_edit(_wrapper "process: rule-breaking calls refused"
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;
"
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;

        if (! krakelProcessCallIsValid (data))
            return kInvalidArgument;
")

        _krakel_edit(_wrapper "process: the block handed over"
"            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);
            else jassertfalse;"
"            krakelProcessAudio (data);")

        _krakel_edit(_wrapper "setupProcessing: the set-up the plug-in runs"
"        if (canProcessSampleSize (newSetup.symbolicSampleSize) != kResultTrue)
            return kResultFalse;

        processSetup = newSetup;"
"        if (canProcessSampleSize (newSetup.symbolicSampleSize) != kResultTrue
            || ! krakelSetupIsSupported (newSetup))
            return krakelRefuseSetup();

        setupRefused = false;
        processSetup = newSetup;")

        _krakel_edit(_wrapper "setActive: no activation after a refused set-up"
"    tresult PLUGIN_API setActive (TBool state) override
    {
        const auto willBeActive = (state != 0);
"
"    tresult PLUGIN_API setActive (TBool state) override
    {
        const auto willBeActive = (state != 0);

        if (willBeActive && setupRefused)
            return krakelRefuseActivation();
")

        _krakel_edit(_wrapper "preparePlugin: the scratch size and the prepared rate remembered"
"        bufferMapper.updateFromProcessor (p);
        bufferMapper.prepare (bufferSize);"
"        bufferMapper.updateFromProcessor (p);
        preparedBlockSize = jmax (1, bufferSize);
        if (callPrepareToPlay == CallPrepareToPlay::yes)
            preparedSampleRate = sampleRate;
        bufferMapper.prepare (preparedBlockSize);")

        _krakel_edit(_wrapper "processAudio: the mended processing ahead of it"
"    //==============================================================================
    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {"
"    //==============================================================================
    #include \"KrakelProcessing.inc\"

    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {")

        # The channel mapping, by reference; the wrapper includes the mended header copy.
        _krakel_edit(_common "juce_VST3Common.h: the channel mapping by reference"
"            const auto mapping = map[busIndex];"
"            const auto& mapping = map[busIndex];")
        _krakel_edit(_wrapper "the mended juce_VST3Common.h included"
"#include <juce_audio_processors/format_types/juce_VST3Common.h>"
"#include \"juce_VST3Common.h\"")

        if(_krakel_failed_edits)
            list(JOIN _krakel_failed_edits "\"; \"" _names)
            set(_problem "these edits of its VST3 client do not match the text of JUCE ${_found} in ${_modules}: \"${_names}\"")
        endif()
    endif()

    if(DEFINED _problem)
        if(KRAKEL_ALLOW_UNPATCHED_VST3_CLIENT)
            message(WARNING "Krakel's VST3 fixes are not applied (${_problem}). "
                            "KRAKEL_ALLOW_UNPATCHED_VST3_CLIENT is ON: JUCE's client is built unchanged, "
                            "without the private-data checks, the refusals of rule-breaking calls and set-ups, "
                            "and with an allocation on every audio block.")
            set(${_result} FALSE PARENT_SCOPE)
            return()
        endif()
        message(FATAL_ERROR "Krakel's VST3 module is built from JUCE ${KRAKEL_VST3_CLIENT_JUCE_VERSION}'s VST3 client "
                            "with its faults mended (cmake/Vst3ClientFix.cmake), but ${_problem}. "
                            "Build with JUCE ${KRAKEL_VST3_CLIENT_JUCE_VERSION}, port the edits, or configure with "
                            "-DKRAKEL_ALLOW_UNPATCHED_VST3_CLIENT=ON to build JUCE's client unchanged, without the fixes.")
    endif()

    # Copied only when the content changes, so a re-configure rebuilds nothing.
    file(WRITE "${_fixed_dir}/juce_VST3_Wrapper.cpp.new" "${_wrapper}")
    configure_file("${_fixed_dir}/juce_VST3_Wrapper.cpp.new" "${_fixed_dir}/juce_VST3_Wrapper.cpp" COPYONLY)
    file(WRITE "${_fixed_dir}/juce_VST3Common.h.new" "${_common}")
    configure_file("${_fixed_dir}/juce_VST3Common.h.new" "${_fixed_dir}/juce_VST3Common.h" COPYONLY)
    file(WRITE "${_fixed_dir}/juce_audio_plugin_client_VST3.cpp.new" "#include \"juce_VST3_Wrapper.cpp\"\n")
    configure_file("${_fixed_dir}/juce_audio_plugin_client_VST3.cpp.new" "${_fixed_dir}/juce_audio_plugin_client_VST3.cpp" COPYONLY)
    set(${_result} TRUE PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    krakel_mend_vst3_client("${JUCE_MODULES_DIR}" "${KRAKEL_VST3_CLIENT_OUT}" _mended)
    message(STATUS "mended: ${_mended}")
    return()
endif()

option(KRAKEL_ALLOW_UNPATCHED_VST3_CLIENT
       "Build JUCE's VST3 client unchanged, without Krakel's fixes, when JUCE is not ${KRAKEL_VST3_CLIENT_JUCE_VERSION}" OFF)

krakel_mend_vst3_client("${JUCE_MODULES_DIR}" "${CMAKE_BINARY_DIR}/juce_vst3_client" _mended)
if(_mended)
    message(STATUS "VST3 client: JUCE ${KRAKEL_VST3_CLIENT_JUCE_VERSION}'s, mended (cmake/Vst3ClientFix.cmake)")
    set(_client_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY
        INTERFACE_SOURCES "${CMAKE_BINARY_DIR}/juce_vst3_client/juce_audio_plugin_client_VST3.cpp")
    # The copy's own relative includes ("../utility/…") resolve from the original folder;
    # the fixes' sources from cmake/vst3_client.
    target_include_directories(juce_audio_plugin_client_VST3 INTERFACE
        "${_client_dir}/VST3" "${CMAKE_CURRENT_LIST_DIR}/vst3_client")
endif()
