# JUCE 7.0.5's VST3 client trusts the size field of the "JUCEPrivateData" trailer of a
# stored component state: a damaged project whose size field is wrong makes it read
# outside the data and crash the host. The module is built from a copy of the client in
# which that size is checked against the data first (a state that fails the check is
# ignored, like any other damaged state). Other JUCE versions keep their own client.
set(_client_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_fixed_dir "${CMAKE_BINARY_DIR}/juce_vst3_client")

file(READ "${_client_dir}/VST3/juce_VST3_Wrapper.cpp" _wrapper)
set(_unchecked "                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);")
set(_checked "                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                    || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);")

string(FIND "${_wrapper}" "${_unchecked}" _at)
if(_at EQUAL -1)
    message(STATUS "JUCE's VST3 client differs from 7.0.5: building it unchanged")
else()
    string(REPLACE "${_unchecked}" "${_checked}" _wrapper "${_wrapper}")
    file(WRITE "${_fixed_dir}/juce_VST3_Wrapper.cpp.new" "${_wrapper}")
    # Copied only when the content changes, so a re-configure rebuilds nothing.
    configure_file("${_fixed_dir}/juce_VST3_Wrapper.cpp.new" "${_fixed_dir}/juce_VST3_Wrapper.cpp" COPYONLY)
    file(WRITE "${_fixed_dir}/juce_audio_plugin_client_VST3.cpp.new" "#include \"juce_VST3_Wrapper.cpp\"\n")
    configure_file("${_fixed_dir}/juce_audio_plugin_client_VST3.cpp.new" "${_fixed_dir}/juce_audio_plugin_client_VST3.cpp" COPYONLY)

    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY
        INTERFACE_SOURCES "${_fixed_dir}/juce_audio_plugin_client_VST3.cpp")
    # The copy's own relative includes ("../utility/…") resolve from the original folder.
    target_include_directories(juce_audio_plugin_client_VST3 INTERFACE "${_client_dir}/VST3")
endif()
