#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Text shown for the output level: "-inf dB" at and below −59.9 dB, else one decimal and " dB".
juce::String volumeStringFromValue (float value, int maximumStringLength);

// Reads the output level back from a host's text; any "-inf…" means the bottom of the range.
float volumeValueFromString (const juce::String& text);
