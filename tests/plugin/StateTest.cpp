#include <gtest/gtest.h>

#include <cmath>

#include "JuceEnvironment.h"
#include "PluginProcessor.h"

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

juce::MemoryBlock stateOf (KrakelAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

juce::MemoryBlock binaryOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}

// One processor with non-default settings and a learned level, to restore from.
juce::MemoryBlock makeSavedState (float learnedDb, int uiWidth = 0)
{
    KrakelAudioProcessor source;
    source.parameters.getParameter (krl::ids::mode)->setValueNotifyingHost (0.0f);
    auto* drive = source.parameters.getParameter (krl::ids::drive);
    drive->setValueNotifyingHost (drive->convertTo0to1 (7.5f));
    auto* volume = source.parameters.getParameter (krl::ids::volume);
    volume->setValueNotifyingHost (volume->convertTo0to1 (-6.0f));
    if (uiWidth > 0)
        source.parameters.state.setProperty (krl::ids::uiWidth, uiWidth, nullptr);
    source.engine.levelLearner.publishedLearnedDb.store (learnedDb);
    return stateOf (source);
}

float raw (KrakelAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

void runOneBlock (KrakelAudioProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

TEST (SavedState, FreshInstanceSavesItsParametersAndTheDefaultLearnedLevel)
{
    KrakelAudioProcessor processor;
    const auto block = stateOf (processor);

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Krakel");
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute (krl::ids::learnedInputDb), -14.0);
    EXPECT_FALSE (xml->hasAttribute (krl::ids::uiWidth));
    EXPECT_EQ (xml->getNumChildElements(), 4);
    EXPECT_FALSE (processor.parameters.state.hasProperty (krl::ids::learnedInputDb));
}

TEST (SavedState, RestoreBringsBackParametersWidthAndLearnedLevel)
{
    const auto saved = makeSavedState (-20.25f, 1200);

    KrakelAudioProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    EXPECT_EQ (raw (restored, krl::ids::mode), 0.0f);
    EXPECT_NEAR (raw (restored, krl::ids::drive), 7.5f, 1e-5f);
    EXPECT_NEAR (raw (restored, krl::ids::volume), -6.0f, 1e-5f);
    EXPECT_EQ (static_cast<int> (restored.parameters.state.getProperty (krl::ids::uiWidth)), 1200);
    EXPECT_FALSE (restored.parameters.state.hasProperty (krl::ids::learnedInputDb));

    // Until the engine takes the level over, a save still carries the old one.
    EXPECT_DOUBLE_EQ (xmlOf (stateOf (restored))->getDoubleAttribute (krl::ids::learnedInputDb), -14.0);
    restored.prepareToPlay (48000.0, 512);
    EXPECT_DOUBLE_EQ (xmlOf (stateOf (restored))->getDoubleAttribute (krl::ids::learnedInputDb), -20.25);
}

TEST (SavedState, TheLearnedLevelComesBackAtItsBinCentre)
{
    const std::pair<float, double> rows[] = { { -14.0f, -13.75 }, { -13.75f, -13.75 }, { -20.0f, -19.75 } };
    for (const auto& [restoredDb, savedAgain] : rows)
    {
        KrakelAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto saved = makeSavedState (restoredDb);
        p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        runOneBlock (p);
        EXPECT_DOUBLE_EQ (xmlOf (stateOf (p))->getDoubleAttribute (krl::ids::learnedInputDb), savedAgain) << restoredDb;
    }
}

TEST (SavedState, SaveRestoreSaveGivesIdenticalBytes)
{
    const auto first = makeSavedState (-13.75f, 900);
    KrakelAudioProcessor p;
    p.setStateInformation (first.getData(), static_cast<int> (first.getSize()));
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (stateOf (p), first);
}

TEST (SavedState, UpperCaseRootIsAcceptedAndTextWithoutNumberHandsOverZero)
{
    KrakelAudioProcessor p;
    const auto block = binaryOf (R"(<KRAKEL learnedInputDb="loud"><PARAM id="tone" value="2.0"/></KRAKEL>)");
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_NEAR (raw (p, krl::ids::tone), 2.0f, 1e-5f);
    EXPECT_EQ (p.engine.levelLearner.pendingLearnedDb.load(), 0.0f);
    p.prepareToPlay (48000.0, 512);
    EXPECT_DOUBLE_EQ (xmlOf (stateOf (p))->getDoubleAttribute (krl::ids::learnedInputDb), 0.25);
}

TEST (SavedState, LengthFieldLargerThanTheDataStillRestores)
{
    auto block = makeSavedState (-14.0f);
    auto* bytes = static_cast<uint8_t*> (block.getData());
    const uint32_t huge = 0x00ffffff;
    std::memcpy (bytes + 4, &huge, 4);

    KrakelAudioProcessor p;
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
}

TEST (SavedState, MalformedBlocksChangeNothing)
{
    const auto valid = makeSavedState (-30.0f);
    const auto* validBytes = static_cast<const uint8_t*> (valid.getData());

    auto withLength = [&] (int32_t length)
    {
        juce::MemoryBlock b (valid);
        std::memcpy (static_cast<uint8_t*> (b.getData()) + 4, &length, 4);
        return b;
    };
    auto withMagic = [&] (const char* magic)
    {
        juce::MemoryBlock b (valid);
        std::memcpy (b.getData(), magic, 4);
        return b;
    };

    // Raw text after the magic and a length field that covers it all.
    auto rawText = [] (const std::string& text)
    {
        const auto length = static_cast<int32_t> (text.size());
        juce::MemoryBlock b;
        b.append ("VC2!", 4);
        b.append (&length, 4);
        b.append (text.data(), text.size());
        b.append ("", 1);
        return b;
    };
    const std::string element = R"(<Krakel learnedInputDb="-3"><PARAM id="mode" value="0"/></Krakel>)";
    const auto withAttribute = [&] (const std::string& bytes)
    { return rawText (R"(<Krakel learnedInputDb="-3" note=")" + bytes + R"("><PARAM id="mode" value="0"/></Krakel>)"); };

    auto notXml = []
    {
        const char text[] = "not <xml at";
        const int32_t length = sizeof (text) - 1;
        juce::MemoryBlock b;
        b.append ("VC2!", 4);
        b.append (&length, 4);
        b.append (text, sizeof (text));
        return b;
    };

    struct Row
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const Row rows[] = {
        { "empty", {} },
        { "8 bytes", juce::MemoryBlock (validBytes, 8) },
        { "wrong magic", withMagic ("VC1!") },
        { "length 0", withLength (0) },
        { "negative length", withLength (-5) },
        { "not xml", notXml() },
        { "foreign root", binaryOf (R"(<OtherPlugin learnedInputDb="-3"><PARAM id="mode" value="0"/></OtherPlugin>)") },
        { "KrakelX root", binaryOf (R"(<KrakelX learnedInputDb="-3"/>)") },
        // Text that is not UTF-8; the first ones make JUCE 7.0.5's parser read past it.
        { "ends inside a 2-byte sequence", rawText (element + "\xc3") },
        { "ends inside a 3-byte sequence", rawText (element + "\xe2\x82") },
        { "ends inside a 4-byte sequence", rawText (element + "\xf0\x9f\x8e") },
        { "lead byte before the closing quote", withAttribute ("caf\xc3") },
        { "lone continuation byte", withAttribute ("\x80") },
        { "overlong slash", withAttribute ("\xc0\xaf") },
        { "surrogate", withAttribute ("\xed\xa0\x80") },
        { "above U+10FFFF", withAttribute ("\xf4\x90\x80\x80") },
        { "byte 0xff", withAttribute ("\xff") },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        KrakelAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto before = stateOf (p);

        p.setStateInformation (row.block.getData(), static_cast<int> (row.block.getSize()));
        EXPECT_EQ (p.engine.levelLearner.pendingLearnedDb.load(), 1000.0f);
        runOneBlock (p);
        EXPECT_EQ (stateOf (p), before);
    }
}

TEST (SavedState, TextInUtf8WithCharactersBeyondAsciiRestores)
{
    // é, €, a guitar (U+1F3B8) and the largest code point, as a host may carry them.
    const std::string text = "<Krakel learnedInputDb=\"-3\" note=\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf\"><PARAM id=\"mode\" value=\"0\"/></Krakel>";
    const auto length = static_cast<int32_t> (text.size());
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    block.append (&length, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);

    KrakelAudioProcessor p;
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (p.engine.levelLearner.pendingLearnedDb.load(), -3.0f);
    EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
}

TEST (SavedState, AParameterValueThatIsNotANumberRestoresThatParameterToItsDefault)
{
    KrakelAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto block = binaryOf (R"(<Krakel><PARAM id="mode" value="0"/><PARAM id="volume" value="nan"/><PARAM id="drive" value="2.0"/></Krakel>)");
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
    EXPECT_NEAR (raw (p, krl::ids::drive), 2.0f, 1e-5f);
    EXPECT_EQ (raw (p, krl::ids::volume), 0.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < 512; ++i)
        buffer.setSample (0, i, 0.3f * std::sin (0.05f * static_cast<float> (i)));
    buffer.copyFrom (1, 0, buffer, 0, 0, 512);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
}

TEST (SavedState, MissingLearnedLevelRestoresTheTreeAndKeepsTheLevel)
{
    KrakelAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto block = binaryOf (R"(<Krakel><PARAM id="mode" value="0"/><PARAM id="drive" value="1.0"/></Krakel>)");
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
    EXPECT_NEAR (raw (p, krl::ids::drive), 1.0f, 1e-5f);
    EXPECT_EQ (p.engine.levelLearner.pendingLearnedDb.load(), 1000.0f);
    EXPECT_DOUBLE_EQ (xmlOf (stateOf (p))->getDoubleAttribute (krl::ids::learnedInputDb), -14.0);
}
} // namespace
