#pragma once

// Saved states for the tests: what a processor saves, blocks made from XML or raw text,
// and the XML a block holds.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "StateBlockBytes.h"

namespace krakeltest
{
// What the processor saves now.
inline juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The block JUCE writes for the XML text; empty when the text is not XML.
inline juce::MemoryBlock binaryOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    if (auto element = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*element, block);
    return block;
}

// Raw text after the magic and a length field that covers it all (unless another is
// given), then (unless asked not to) the zero byte: stateBlockBytes as a MemoryBlock.
inline juce::MemoryBlock rawText (const std::string& text, bool zeroByte = true, std::optional<int32_t> lengthField = std::nullopt,
                                  const std::string& magic = stateMagic)
{
    const auto bytes = stateBlockBytes (text, zeroByte, lengthField, magic);
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

// The text of a block as the processor writes it (between the length field and the zero
// byte).
inline std::string textOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

// The XML as JUCE reads the block back; null when it reads none.
inline std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

// Restores the block into the processor.
inline void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace krakeltest
