# The test host talks to the module only through the VST3 interfaces; it compiles the
# few SDK sources that define the interface IDs and links no JUCE.
set(_vst3_sdk "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")

add_library(krakel_vst3_host STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/Vst3Host.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Wav.cpp
    ${_vst3_sdk}/pluginterfaces/base/funknown.cpp
    ${_vst3_sdk}/pluginterfaces/base/coreiids.cpp
    ${_vst3_sdk}/public.sdk/source/vst/vstinitiids.cpp)
target_include_directories(krakel_vst3_host SYSTEM PUBLIC ${_vst3_sdk})
target_include_directories(krakel_vst3_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(krakel_vst3_host PUBLIC ${CMAKE_DL_LIBS})

add_executable(krakel-host ${CMAKE_CURRENT_SOURCE_DIR}/krakel_host.cpp)
target_link_libraries(krakel-host PRIVATE krakel_vst3_host nlohmann_json::nlohmann_json)
# Built alongside the module it is meant to load.
add_dependencies(krakel-host Krakel_VST3)
