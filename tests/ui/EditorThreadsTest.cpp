/*
 * Stress tests run the editor on the test thread while a second thread plays host, either saving
 * and restoring state or calling processBlock. Flags and counters shared across threads are
 * std::atomic, and each test joins its thread before the processor goes out of scope. The first
 * test checks that every saved width stays within 720 to 1536. The second checks that an editor
 * opened after any restored width, valid or garbled, comes up in that range at 3:2.
 */
#include <gtest/gtest.h>

#include "EditorTestAccess.h"
#include "JuceEnvironment.h"
#include "StateHelpers.h"

#include <atomic>
#include <cmath>
#include <thread>

// The editor against the host's other threads. The scripts run the first test under
// ThreadSanitizer and the second under AddressSanitizer and UndefinedBehaviorSanitizer.
namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

using Access = EditorTestAccess;

using krakeltest::stateOf;

int savedWidthOf (const juce::MemoryBlock& block)
{
    auto xml = krakeltest::xmlOf (block);
    // -1 stands for unreadable state or no saved width.
    return xml == nullptr ? -1 : xml->getIntAttribute (krl::ids::uiWidth, -1);
}

// The user drags the resize corner on the message thread while the host saves and
// restores the project on another thread.
TEST (EditorThreads, ResizingWhileTheHostSavesAndRestoresIsRaceFree)
{
    KrakelAudioProcessor p;
    auto editor = Access::open (p);
    ASSERT_NE (editor, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 };
    std::atomic<int> badWidths { 0 };
    std::thread host ([&]
                      {
        while (! stop.load())
        {
            const auto block = stateOf (p);
            const int width = savedWidthOf (block);
            // Only a width that is present and outside 720 to 1536 counts as bad; -1 is tolerated.
            if (width != -1 && (width < 720 || width > 1536))
                badWidths.fetch_add (1);
            p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            saves.fetch_add (1);
        } });

    int width = 720;
    // Runs at least 400 resizes and keeps going until the host thread has finished 50 rounds, so
    // the two threads overlap.
    for (int i = 0; i < 400 || saves.load() < 50; ++i)
    {
        // The modulus 817 spans 720 to 1536 inclusive: i = 1 gives 757 wide and roundToInt(504.67)
        // = 505 high, and i = 22 gives 1534.
        width = 720 + (i * 37) % (1536 - 720 + 1);
        editor->setSize (width, juce::roundToInt (width / 1.5));
    }

    stop.store (true);
    host.join();

    EXPECT_EQ (badWidths.load(), 0);
    editor->setSize (1100, 733);
    // With the host thread stopped, the resize must appear in the next saved state.
    EXPECT_EQ (savedWidthOf (stateOf (p)), 1100);
}

// Windows opened and closed again and again on a processor that runs audio on another
// thread, each after the host restored a project with some saved width.
TEST (EditorThreads, OpeningAndClosingWhileAudioRunsWithAnyRestoredWidth)
{
    KrakelAudioProcessor p;
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        float phase = 0.0f;
        while (! stop.load())
        {
            for (int s = 0; s < 256; ++s, phase += 0.06f)
                buffer.setSample (0, s, 0.3f * std::sin (phase)), buffer.setSample (1, s, buffer.getSample (0, s));
            p.processBlock (buffer, midi);
        } });

    auto xml = krakeltest::xmlOf (stateOf (p));
    ASSERT_NE (xml, nullptr);

    // A fixed seed makes the sequence of widths the same on every run.
    juce::Random random (20261213);
    const juce::String oddWidths[] = { "abc", "", "-0", "1e9", "99999999999", "-2147483648", "nan", "1200.7" };
    double now = 100.0;

    for (int i = 0; i < 24; ++i)
    {
        // Each round restores state with the width removed, set to an integer between -4000 and
        // 4000, or set to one of the malformed strings.
        switch (random.nextInt (3))
        {
            case 0:
                xml->removeAttribute (krl::ids::uiWidth);
                break;
            case 1:
                xml->setAttribute (krl::ids::uiWidth, random.nextInt ({ -4000, 4000 }));
                break;
            default:
                xml->setAttribute (krl::ids::uiWidth, oddWidths[random.nextInt (8)]);
                break;
        }
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        auto editor = Access::open (p);
        ASSERT_NE (editor, nullptr);
        const int w = editor->getWidth();
        EXPECT_GE (w, 720) << i;
        EXPECT_LE (w, 1536) << i;
        // Height must follow width at 3:2, rounded: 1200 wide gives 800.
        EXPECT_EQ (editor->getHeight(), juce::roundToInt (w / 1.5)) << i;

        for (int frame = 0; frame < 4; ++frame)
            Access::animateFrameAt (*editor, now += 0.02);
        // Rounds 0, 6, 12 and 18 also paint before and after one timer tick.
        if (i % 6 == 0)
        {
            Access::paint (*editor, 1.0f);
            Access::timerCallback (*editor);
            Access::paint (*editor, 1.0f);
        }
        if (i % 4 == 1)
            editor->setSize (720 + random.nextInt (817), 480);
    }

    stop.store (true);
    audio.join();
}
} // namespace
