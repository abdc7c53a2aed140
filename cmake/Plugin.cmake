# The maker's web site: the factory information carries it and the editor's licence
# link is built from it.
set(KRAKEL_MAKER_SITE "www.vantrellzuroz.com")

# Everything the module embeds. Identifiers follow JUCE's rule (file name with '.' → '_',
# a leading digit prefixed by '_'), e.g. "6505_red_mxr.nam" → BinaryData::_6505_red_mxr_nam.
set(KRAKEL_RESOURCES
    ${CMAKE_SOURCE_DIR}/resources/models/6505_red_mxr.nam
    ${CMAKE_SOURCE_DIR}/resources/models/jcm2000_clean.nam
    ${CMAKE_SOURCE_DIR}/resources/ir/v30_sm57.wav
    ${CMAKE_SOURCE_DIR}/resources/ir/greenback_sm57.wav
    ${CMAKE_SOURCE_DIR}/resources/images/base.jpg
    ${CMAKE_SOURCE_DIR}/resources/images/clean_on.png
    ${CMAKE_SOURCE_DIR}/resources/images/clean_off.png
    ${CMAKE_SOURCE_DIR}/resources/images/heavy_on.png
    ${CMAKE_SOURCE_DIR}/resources/images/heavy_off.png)
juce_add_binary_data(KrakelData NAMESPACE BinaryData HEADER_NAME BinaryData.h
    SOURCES ${KRAKEL_RESOURCES})
# JUCE regenerates the embedded copies only at configure time: a changed resource
# must re-run the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KRAKEL_RESOURCES})

include(cmake/Vst3ClientFix.cmake)

juce_add_plugin(Krakel
    PRODUCT_NAME "Krakel"
    PLUGIN_NAME "Krakel"
    DESCRIPTION "Krakel"
    COMPANY_NAME "Vantrell Zuroz"
    COMPANY_WEBSITE "https://${KRAKEL_MAKER_SITE}"
    COMPANY_EMAIL ""
    COMPANY_COPYRIGHT "Vantrell Zuroz"
    PLUGIN_MANUFACTURER_CODE Tvbn
    PLUGIN_CODE Tvb1
    VERSION 1.0.0
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Distortion
    COPY_PLUGIN_AFTER_BUILD FALSE)

# Sources, folder by folder (processor, engine, editor).
add_subdirectory(${CMAKE_SOURCE_DIR}/source ${CMAKE_BINARY_DIR}/source)

target_include_directories(Krakel PRIVATE ${CMAKE_SOURCE_DIR}/source)

target_compile_definitions(Krakel
    PUBLIC
        KRAKEL_MAKER_SITE="${KRAKEL_MAKER_SITE}"
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(Krakel
    PRIVATE
        KrakelData
        krakel_dsp
        nam
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Tests, benchmarks and the test programs link the shared code that the plug-in is
# built from, instead of compiling JUCE again: this target hands them its include
# paths and definitions.
add_library(KrakelShared INTERFACE)
target_link_libraries(KrakelShared INTERFACE Krakel KrakelData krakel_dsp nam)
target_include_directories(KrakelShared INTERFACE
    $<TARGET_PROPERTY:Krakel,INCLUDE_DIRECTORIES>)
target_compile_definitions(KrakelShared INTERFACE
    $<TARGET_PROPERTY:Krakel,COMPILE_DEFINITIONS>)

# Debian's JUCE decodes FLAC and Ogg Vorbis with the system's libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KRAKEL_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
target_link_libraries(Krakel PRIVATE PkgConfig::KRAKEL_CODECS)
