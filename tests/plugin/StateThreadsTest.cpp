// The host saving the project on its own thread while the audio thread runs with NaN
// automation. The scripts run it under ThreadSanitizer: the values the audio holds in
// place of NaN cross to the saving thread without a data race.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "JuceEnvironment.h"
#include "PluginProcessor.h"

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

TEST (StateThreads, SavingWhileAudioHoldsNanAutomation)
{
    KrakelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    auto* drive = processor.parameters.getParameter (krl::ids::drive);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 256);
                           juce::MidiBuffer midi;
                           for (int i = 0; ! stop.load(); ++i)
                           {
                               // A host's automation arrives on the audio thread: 7.0 and 9.0
                               // take turns with NaN.
                               drive->setValueNotifyingHost (i % 3 == 2 ? std::numeric_limits<float>::quiet_NaN()
                                                                        : drive->convertTo0to1 (i % 3 == 0 ? 7.0f : 9.0f));
                               buffer.clear();
                               processor.processBlock (buffer, midi);
                               blocks.fetch_add (1);
                           } });

    while (blocks.load() < 3)
        std::this_thread::yield();
    for (int save = 0; save < 300; ++save)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        ASSERT_NE (xml, nullptr);
        const auto* param = xml->getChildByAttribute ("id", krl::ids::drive);
        ASSERT_NE (param, nullptr);
        const double saved = param->getDoubleAttribute ("value");
        ASSERT_TRUE (std::abs (saved - 7.0) < 1e-4 || std::abs (saved - 9.0) < 1e-4) << saved;
    }
    stop.store (true);
    audio.join();
}
} // namespace
