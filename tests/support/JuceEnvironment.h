#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's timers and message manager exist for the whole test program, as in a host.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
