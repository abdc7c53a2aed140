/*
 * Wraps one instance of the module's audio-effect class as raw IComponent and IAudioProcessor
 * pointers, so tests can make calls in orders the host class never makes. The constructor creates
 * and initializes the component, takes its processor interface and fixes stereo in and stereo out.
 * It also points both bus structs at the member channel arrays, so the argument-free process()
 * always reads a and b and writes l and r. After that a test calls setUp, activate and process in
 * whatever order it wants to check.
 */
#pragma once

// The module's component driven directly through the VST3 interfaces, for the calls that
// break the VST3 rules, which the host class never makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Vst3Host.h"

namespace krakeltest
{
// Stereo in and out, 128-sample buffers, the output filled with 7 and the input with 0.25
// before each call.
class RawComponent
{
public:
    explicit RawComponent (const krakelhost::Module& module)
    {
        namespace Vst = Steinberg::Vst;
        const auto* info = module.findClass (kVstAudioEffectClass);
        EXPECT_NE (info, nullptr);
        Steinberg::TUID cid {};
        // The class id is hex text, two characters per byte, so the 16 pairs are parsed one by one
        // (for example "A1" becomes 0xA1). The loop is skipped when no class was found, leaving
        // the EXPECT above to report it.
        for (size_t i = 0; info != nullptr && i < 16; ++i)
            cid[i] = static_cast<char> (std::stoi (info->cid.substr (2 * i, 2), nullptr, 16));
        void* object = nullptr;
        EXPECT_EQ (module.factory->createInstance (cid, Vst::IComponent::iid, &object), Steinberg::kResultOk);
        component = static_cast<Vst::IComponent*> (object);
        // Initialized with no host context.
        EXPECT_EQ (component->initialize (nullptr), Steinberg::kResultOk);
        EXPECT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)), Steinberg::kResultOk);
        Vst::SpeakerArrangement in = Steinberg::Vst::SpeakerArr::kStereo, out = Steinberg::Vst::SpeakerArr::kStereo;
        EXPECT_EQ (processor->setBusArrangements (&in, 1, &out, 1), Steinberg::kResultTrue);
        // The bus structs hold the member pointer arrays, which point into the member vectors, so
        // every call reuses the same four 128-sample buffers.
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = ins;
        outBus.channelBuffers32 = outs;
    }

    // The processor pointer is a second reference taken by queryInterface, so it is released
    // first; terminate must come before the last release of the component.
    ~RawComponent()
    {
        processor->release();
        component->terminate();
        component->release();
    }

    // Always asks for realtime 32-bit processing and returns the answer unchecked, so a test can
    // assert either an acceptance or a refusal.
    Steinberg::tresult setUp (Steinberg::int32 maxSamplesPerBlock, double sampleRate = 48000.0)
    {
        Steinberg::Vst::ProcessSetup setup { Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, maxSamplesPerBlock, sampleRate };
        return processor->setupProcessing (setup);
    }

    // Activates or deactivates as a host does, whatever the component answers; returns
    // its answer to setActive.
    Steinberg::tresult activate (bool active)
    {
        // Buses are switched before setActive and setProcessing follows it, as a host would do;
        // setProcessing is sent even when setActive is refused.
        component->activateBus (Steinberg::Vst::kAudio, Steinberg::Vst::kInput, 0, active);
        component->activateBus (Steinberg::Vst::kAudio, Steinberg::Vst::kOutput, 0, active);
        const auto answer = component->setActive (active);
        processor->setProcessing (active);
        return answer;
    }

    // The ASSERT ends only this helper on failure; the calling test goes on unless it checks for
    // fatal failures.
    void setActive (bool active) { ASSERT_EQ (activate (active), Steinberg::kResultOk); }

    // Refills all four buffers first, so a check afterwards sees only what this call wrote; a 7
    // left in the output means the component did not touch it.
    Steinberg::tresult process (int32_t numSamples, int32_t numInputs, Steinberg::Vst::AudioBusBuffers* inputs, int32_t numOutputs,
                                Steinberg::Vst::AudioBusBuffers* outputs)
    {
        std::fill (a.begin(), a.end(), 0.25f);
        std::fill (b.begin(), b.end(), 0.25f);
        std::fill (l.begin(), l.end(), 7.0f);
        std::fill (r.begin(), r.end(), 7.0f);
        // Zero-initialized, so no parameter changes, events or process context reach the
        // component.
        Steinberg::Vst::ProcessData data {};
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = numInputs;
        data.inputs = inputs;
        data.numOutputs = numOutputs;
        data.outputs = outputs;
        return processor->process (data);
    }

    Steinberg::tresult process() { return process (128, 1, &inBus, 1, &outBus); }

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    // Each vector holds the 128 samples that the default process() announces.
    std::vector<float> a = std::vector<float> (128), b = std::vector<float> (128), l = std::vector<float> (128), r = std::vector<float> (128);
    float* ins[2] = { a.data(), b.data() };
    float* outs[2] = { l.data(), r.data() };
    Steinberg::Vst::AudioBusBuffers inBus {}, outBus {};
};

} // namespace krakeltest
