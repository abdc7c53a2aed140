#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterIds.h"
#include "dsp/RingDelay.h"
#include "engine/AmpEngine.h"

#include <array>
#include <atomic>
#include <limits>

class KrakelAudioProcessor : public juce::AudioProcessor
{
public:
    KrakelAudioProcessor();
    ~KrakelAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    // The host's bypass: the dry input, delayed by the reported latency.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The largest chunk handed to the engine at once; longer host blocks are cut.
    static constexpr int maxChunk = 2048;
    static constexpr int minPreparedBlock = 16;
    static constexpr double tailSeconds = 1.6;

    // Sample rates the engine runs at; outside them prepareToPlay prepares nothing (the
    // engine's buffers grow with the rate) and processBlock answers with silence. The
    // VST3 client asks supportsSampleRate, refuses such a set-up and plays silence until
    // one is accepted. From 22.05 kHz up every third-octave band of a guitar sounds within
    // 1 dB of the models' own 48 kHz up to 0.4 of the rate (RateToneTest.cpp); lower, the
    // models mix the first converter's images into the bass. The top is the highest rate
    // that keeps up with 64-sample blocks, channel switches included: the cabinet's taps
    // grow with the rate, so its cost per second grows with its square
    // (bench_processor.cpp, README).
    static constexpr double minSampleRate = 22050.0;
    static constexpr double maxSampleRate = 192000.0;
    static bool supportsSampleRate (double sampleRate);

    // The mono input is limited to ±inputLimit (+24 dBFS) and a sample that is not finite
    // becomes 0, before anything with memory sees it.
    static constexpr float inputLimit = 16.0f;

    juce::AudioProcessorValueTreeState parameters;
    AmpEngine engine;

    // The editor's width ("uiWidth" of the saved tree). The editor writes it on the message
    // thread while a host may save or restore on another, so it crosses here, atomically,
    // and reaches the tree only inside the state operations. noEditorWidth: none saved.
    static constexpr int noEditorWidth = std::numeric_limits<int>::min();
    std::atomic<int> editorWidth { noEditorWidth };

    // Whether the last setStateInformation restored its block (false: refused, nothing
    // changed). The VST3 client restores the host's bypass stored with a state only then.
    std::atomic<bool> lastStateAccepted { false };

private:
    std::atomic<float>* modeParam = nullptr;
    std::atomic<float>* driveParam = nullptr;
    std::atomic<float>* toneParam = nullptr;
    std::atomic<float>* volumeParam = nullptr;

    juce::AudioBuffer<float> monoScratch;
    juce::AudioBuffer<float> rightScratch;

    // Delays the bypassed signal as much as the processed one, so that toggling bypass
    // does not move the track against the rest of the session. processBlock feeds it the
    // host's input too, so that bypass starts with the dry signal already delayed.
    std::array<RingDelay, 2> bypassDelay;
    int bypassDelaySamples = 0;

    // The channels that bypass delays: those with both an input and an output.
    int bypassDelayedChannels (const juce::AudioBuffer<float>& buffer) const;
    // Writes the block's input channels into the bypass delay, as bypass would.
    void feedBypassDelay (const juce::AudioBuffer<float>& buffer) noexcept;

    bool preparedRateSupported = false;
    // The last finite control values (at first the defaults): a host may automate a
    // parameter to NaN, which the engine's smoothers would keep for good. Written on the
    // audio thread; getStateInformation saves them in place of such a NaN, so the project
    // keeps what is heard.
    std::atomic<float> heldVolume { 0.0f }, heldDrive { 0.0f }, heldTone { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KrakelAudioProcessor)
};

// KrakelAudioProcessor::supportsSampleRate for the module's VST3 client, which refuses a
// processing set-up at any other rate (its mended copy declares this function too, in
// cmake/vst3_client/KrakelClientHooks.h).
bool krakelSupportsSampleRate (double sampleRate);

// KrakelAudioProcessor::lastStateAccepted for the module's VST3 client (declared there too).
bool krakelLastStateWasAccepted (const juce::AudioProcessor& processor);
