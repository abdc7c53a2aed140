#pragma once

// The names the plug-in is known by outside the code: host parameter IDs, the saved
// state's tree type and its properties. Plain text, so JUCE-free tests and the test host
// use the same constants.
namespace krl::ids
{
inline constexpr const char* mode = "mode";     // choice: 0 Clean, 1 Heavy
inline constexpr const char* drive = "drive";   // 0…10
inline constexpr const char* tone = "tone";     // 0…10
inline constexpr const char* volume = "volume"; // output level, −60…+12 dB

inline constexpr const char* stateType = "Krakel";               // root of the saved tree
inline constexpr const char* uiWidth = "uiWidth";                // editor width, saved with the project
inline constexpr const char* learnedInputDb = "learnedInputDb"; // learned input level
} // namespace krl::ids
