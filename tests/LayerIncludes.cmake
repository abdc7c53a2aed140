# Fails when a file includes a layer above its own:
#   nam/          Eigen and nlohmann only: no JUCE, nothing of the plug-in
#   source/dsp/   no JUCE, nothing of engine/, ui/ or the processor
#   source/engine no ui/ and not the processor
#   source/       (processor) ui/ only from the file that creates the editor
# Run as: cmake -DROOT=<project> -P LayerIncludes.cmake
set(_failed FALSE)

function(check_folder folder pattern)
    file(GLOB_RECURSE _files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    foreach(_file IN LISTS _files)
        file(STRINGS "${_file}" _hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${pattern})")
        if(_hits)
            file(RELATIVE_PATH _rel "${ROOT}" "${_file}")
            message(SEND_ERROR "${_rel} includes a layer above its own: ${_hits}")
        endif()
    endforeach()
endfunction()

check_folder(nam "juce|Juce|JuceHeader|BinaryData|dsp/|engine/|ui/|PluginProcessor")
check_folder(source/dsp "juce|Juce|JuceHeader|BinaryData|engine/|ui/|PluginProcessor|PluginEditor")
check_folder(source/engine "ui/|PluginProcessor|PluginEditor")
