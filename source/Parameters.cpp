/*
 * Builds the parameters the host sees: a two-entry preset choice, two 0–10 controls made by one
 * shared factory, and an output level in dB. Every parameter ID comes from krl::ids with version
 * 1. The output level has its own text conversion in both directions, so that the bottom of its
 * range shows as "-inf dB" and is read back from that text.
 */
#include "Parameters.h"

#include "PluginProcessor.h"

namespace
{
// The range is 0 to 10 in steps of 0.01 with skew 1, so the travel is linear. The default of 5 is
// the middle, which processBlock maps to 0 through (value − 5) / 5. Text shows one decimal and is
// read back with getFloatValue.
std::unique_ptr<juce::AudioParameterFloat> makeTenStep (const char* id, const char* name)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withStringFromValueFunction ([] (float value, int)
                                                        { return juce::String (value, 1); })
                          .withValueFromStringFunction ([] (const juce::String& text)
                                                        { return text.getFloatValue(); });

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                        name,
                                                        juce::NormalisableRange<float> (0.0f, 10.0f, 0.01f, 1.0f),
                                                        5.0f,
                                                        attributes);
}
} // namespace

juce::String volumeStringFromValue (float value, int)
{
    // The range moves in 0.1 dB steps, so both −60 and −59.9 show as "-inf dB".
    if (value <= -59.9f)
        return "-inf dB";

    return juce::String (value, 1) + " dB";
}

float volumeValueFromString (const juce::String& text)
{
    // Maps "-inf" back to −60, the bottom of the range, so the text shown above reads back to a
    // value that shows the same text.
    if (text.trim().startsWithIgnoreCase ("-inf"))
        return -60.0f;

    return text.getFloatValue();
}

juce::AudioProcessorValueTreeState::ParameterLayout KrakelAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The default index 1 selects "Heavy", which processBlock turns into engine channel 1 (mode
    // above 0.5).
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { krl::ids::mode, 1 },
                                                              "Preset",
                                                              juce::StringArray { "Clean", "Heavy" },
                                                              1));
    layout.add (makeTenStep (krl::ids::drive, "Drive"));
    layout.add (makeTenStep (krl::ids::tone, "Tone"));

    // 0 dB sits at the middle of the host's travel.
    juce::NormalisableRange<float> volumeRange (-60.0f, 12.0f, 0.1f);
    // The 60 dB below 0 take the lower half of the travel, and the 12 dB above take the upper
    // half.
    volumeRange.setSkewForCentre (0.0f);

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { krl::ids::volume, 1 },
                                                             "Output",
                                                             volumeRange,
                                                             0.0f,
                                                             juce::AudioParameterFloatAttributes()
                                                                 .withLabel ("dB")
                                                                 .withStringFromValueFunction (volumeStringFromValue)
                                                                 .withValueFromStringFunction (volumeValueFromString)));
    return layout;
}
