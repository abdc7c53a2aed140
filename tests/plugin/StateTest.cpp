#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

// A project saved with the mode on Clean, drive 9, tone 2 and output −7.5 dB.
juce::MemoryBlock projectState()
{
    KrakelAudioProcessor source;
    const auto set = [&source] (const char* id, float value)
    {
        auto* parameter = source.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    set (krl::ids::mode, 0.0f);
    set (krl::ids::drive, 9.0f);
    set (krl::ids::tone, 2.0f);
    set (krl::ids::volume, -7.5f);
    source.engine.levelLearner.publishedLearnedDb.store (-30.0f);
    return stateOf (source);
}

std::string textOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

// Raw text after the magic and a length field that covers it all, then the zero byte.
juce::MemoryBlock rawText (const std::string& text)
{
    const auto length = static_cast<int32_t> (text.size());
    juce::MemoryBlock b;
    b.append ("VC2!", 4);
    b.append (&length, 4);
    b.append (text.data(), text.size());
    b.append ("", 1);
    return b;
}

std::string nested (int depth)
{
    std::string text = R"(<Krakel learnedInputDb="-3"><PARAM id="mode" value="1"/>)";
    for (int i = 1; i < depth; ++i)
        text += "<a>";
    for (int i = 1; i < depth; ++i)
        text += "</a>";
    return text + "</Krakel>";
}

// A complete text whose "drive" value, "learnedInputDb" or "uiWidth" is the given text.
std::string withDrive (const std::string& value) { return R"(<Krakel learnedInputDb="-3"><PARAM id="drive" value=")" + value + R"("/></Krakel>)"; }
std::string withLearned (const std::string& value) { return R"(<Krakel learnedInputDb=")" + value + R"("><PARAM id="drive" value="1"/></Krakel>)"; }
std::string withWidth (const std::string& value) { return R"(<Krakel uiWidth=")" + value + R"(" learnedInputDb="-3"><PARAM id="drive" value="1"/></Krakel>)"; }

TEST (SavedState, MalformedBlocksChangeNothing)
{
    const auto valid = projectState();
    const auto* validBytes = static_cast<const uint8_t*> (valid.getData());
    const auto validText = textOf (valid);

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
    // The saved block cut after the text's first 'cut' bytes, its length field as saved.
    auto cutAfter = [&] (const std::string& prefix)
    {
        const auto cut = validText.find (prefix);
        EXPECT_NE (cut, std::string::npos) << prefix;
        return juce::MemoryBlock (validBytes, 8 + cut + prefix.size());
    };
    auto cutTextAfter = [&] (const std::string& prefix)
    { return rawText (validText.substr (0, validText.find (prefix) + prefix.size())); };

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
        // Cut short: the length field beyond the data, or matching the cut text.
        { "length field one byte beyond the data", withLength (static_cast<int32_t> (valid.getSize()) - 7) },
        { "length field far beyond the data", withLength (0x00ffffff) },
        { "cut after the root's first attribute name", cutAfter ("<Krakel learnedInputDb=\"") },
        { "cut after the root's first attribute", cutAfter ("<Krakel learnedInputDb=\"-30.0\"") },
        { "cut after the root's tag name", cutAfter ("<Krakel") },
        { "text cut inside the root's start tag", cutTextAfter ("<Krakel learnedInputDb=\"-3") },
        { "text cut inside a child", cutTextAfter ("<PARAM id=\"mode\" val") },
        { "text cut before the end tag", cutTextAfter ("</") },
        // Not one complete element.
        { "unquoted attribute value", rawText (R"(<Krakel learnedInputDb=-3 uiWidth="900"><PARAM id="mode" value="1"/></Krakel>)") },
        { "end tag of another element", rawText (R"(<Krakel learnedInputDb="-3"><PARAM id="mode" value="1"></Other></Krakel>)") },
        { "text after the root", rawText (element + "junk") },
        { "a second root", rawText (element + "<Krakel/>") },
        { "a comment after the root", rawText (element + "<!-- -->") },
        { "DOCTYPE", rawText ("<!DOCTYPE Krakel [<!ENTITY e \"x\">]>" + element) },
        { "entity that is not predefined", rawText (R"(<Krakel learnedInputDb="-3">&e;<PARAM id="mode" value="1"/></Krakel>)") },
        { "entity naming elements", rawText (R"(<Krakel learnedInputDb="-3">&<a><a>;<PARAM id="mode" value="1"/></Krakel>)") },
        { "character code without digits", rawText (R"(<Krakel learnedInputDb="-3" note="&#;"><PARAM id="mode" value="1"/></Krakel>)") },
        // JUCE's parser never returns from this one.
        { "processing instruction before text", rawText (R"(<Krakel learnedInputDb="-3"><?x?>text<PARAM id="mode" value="1"/></Krakel>)") },
        { "blank after '<'", rawText (R"(< Krakel learnedInputDb="-3"><PARAM id="mode" value="1"/></Krakel>)") },
        // Nested deeper than the limit; 30000 levels overflowed the stack of JUCE's parser.
        { "9 levels", rawText (nested (9)) },
        { "30000 levels", rawText (nested (30000)) },
        // Numbers JUCE's reader would overflow on, or that are no finite float.
        { "drive 1e9999999999", rawText (withDrive ("1e9999999999")) },
        { "drive 0e9999999999", rawText (withDrive ("0e9999999999")) },
        { "drive 1e-9999999999", rawText (withDrive ("1e-9999999999")) },
        { "drive with leading blanks and a long exponent", rawText (withDrive (" \t1e+0001234567890")) },
        { "drive as character codes", rawText (withDrive ("&#49;e9999999999")) },
        { "drive with 1001 digits", rawText (withDrive ("0." + std::string (999, '0') + "1")) },
        { "drive inf", rawText (withDrive ("inf")) },
        { "drive -INF", rawText (withDrive ("-INF")) },
        { "drive 1e39", rawText (withDrive ("1e39")) },
        { "drive 3.5e38", rawText (withDrive ("3.5e38")) },
        { "learnedInputDb 1e9999999999", rawText (withLearned ("1e9999999999")) },
        { "learnedInputDb nan", rawText (withLearned ("nan")) },
        { "learnedInputDb -1e39", rawText (withLearned ("-1e39")) },
        { "uiWidth 1e9999999999", rawText (withWidth ("1e9999999999")) },
        { "uiWidth -2147483648", rawText (withWidth ("-2147483648")) },
        { "uiWidth 99999999999", rawText (withWidth ("99999999999")) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        KrakelAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        p.setStateInformation (valid.getData(), static_cast<int> (valid.getSize()));
        runOneBlock (p);
        const auto before = stateOf (p);

        p.setStateInformation (row.block.getData(), static_cast<int> (row.block.getSize()));
        EXPECT_EQ (p.engine.levelLearner.pendingLearnedDb.load(), 1000.0f);
        EXPECT_EQ (p.editorWidth.load(), KrakelAudioProcessor::noEditorWidth);
        runOneBlock (p);
        EXPECT_EQ (stateOf (p), before);
    }
}

// What JUCE's parser reads the same way, Krakel's own blocks first, keeps restoring.
TEST (SavedState, WellFormedTextsOfEveryKindRestore)
{
    const std::string params = R"(<PARAM id="mode" value="0"/><PARAM id="tone" value="2"/>)";
    const auto root = [&] (const std::string& attributes, const std::string& inside = "")
    { return "<Krakel learnedInputDb=\"-3\"" + attributes + ">" + params + inside + "</Krakel>"; };

    struct Row
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const Row rows[] = {
        { "Krakel's own", projectState() },
        { "data after the block", []
          {
              auto b = projectState();
              b.append ("\0\0\0\0JUNK", 8);
              return b;
          }() },
        { "declaration, comment and instruction first", rawText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- project -->\r\n<?app x?> " + root ("")) },
        { "comment and CDATA inside", rawText (root ("", "<!-- a <b> -->text<![CDATA[<x>]]><!-- -->text")) },
        { "attribute values with '>', '/' and quotes", rawText (root (R"( a="/>" b='x">' c = "</Krakel>")")) },
        { "entities", rawText (root (R"( a="&amp;&LT;&quot;&apos;&gt;&#65;&#x41;&#X10FFFF;&#000000000065;")", "&amp;&#60;")) },
        { "whitespace after the root", rawText (root ("") + " \r\n\t") },
        { "a zero byte ends the text", rawText (root ("") + std::string (1, '\0') + "<junk") },
        { "blanks inside tags", rawText ("<Krakel  learnedInputDb = '-3' ><PARAM id=\"mode\" value=\"0\" /><PARAM id=\"tone\" value=\"2\"\n/></Krakel >") },
        { "8 levels", rawText (root ("", "<a><a><a><a><a><a><a/></a></a></a></a></a></a>")) },
        { "text without a number", rawText (root (R"( uiWidth="wide")")) },
        { "largest float", rawText (root ("", R"(<PARAM id="drive" value="3.4028234663852886e38"/>)")) },
        { "smallest float", rawText (root ("", R"(<PARAM id="drive" value="-1e-45"/>)")) },
        { "below the smallest double", rawText (root ("", R"(<PARAM id="drive" value="1e-400"/>)")) },
        { "exponent with leading zeros", rawText (root ("", R"(<PARAM id="drive" value="5e000000000000000000000"/>)")) },
        { "9 exponent digits", rawText (root ("", R"(<PARAM id="drive" value="0.0000000001e-999999999"/>)")) },
        { "zero with an exponent", rawText (root ("", R"(<PARAM id="drive" value="0e300"/>)")) },
        { "1000 digits", rawText (root ("", "<PARAM id=\"drive\" value=\"0." + std::string (998, '0') + "1\"/>")) },
        { "nan drive", rawText (root ("", R"(<PARAM id="drive" value="-NaN"/>)")) },
        { "largest width", rawText (root (R"( uiWidth="2147483647")")) },
        { "smallest width", rawText (root (R"( uiWidth="-2147483647")")) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        KrakelAudioProcessor p;
        p.setStateInformation (row.block.getData(), static_cast<int> (row.block.getSize()));
        EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
        EXPECT_NEAR (raw (p, krl::ids::tone), 2.0f, 1e-5f);
        EXPECT_NE (p.engine.levelLearner.pendingLearnedDb.load(), 1000.0f);
    }
}

TEST (SavedState, TextInUtf8WithCharactersBeyondAsciiRestores)
{
    // é, €, a guitar (U+1F3B8) and the largest code point, as a host may carry them.
    const std::string text = "<Krakel learnedInputDb=\"-3\" note=\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf\"><PARAM id=\"mode\" value=\"0\"/></Krakel>";
    const auto block = rawText (text);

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
// A host that automates parameters to NaN: the audio keeps the last finite values (the
// channel switch takes NaN for Clean), and so must the project.
TEST (SavedState, ASaveAfterNanAutomationHoldsWhatIsHeard)
{
    KrakelAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto saved = projectState();
    p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    p.parameters.getParameter (krl::ids::mode)->setValueNotifyingHost (1.0f);
    runOneBlock (p);

    for (const char* id : { krl::ids::mode, krl::ids::drive, krl::ids::tone, krl::ids::volume })
        p.parameters.getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE (std::isnan (raw (p, krl::ids::drive)));
    runOneBlock (p);

    const auto afterNan = stateOf (p);
    KrakelAudioProcessor reloaded;
    reloaded.setStateInformation (afterNan.getData(), static_cast<int> (afterNan.getSize()));
    EXPECT_EQ (raw (reloaded, krl::ids::mode), 0.0f);
    EXPECT_NEAR (raw (reloaded, krl::ids::drive), 9.0f, 1e-5f);
    EXPECT_NEAR (raw (reloaded, krl::ids::tone), 2.0f, 1e-5f);
    EXPECT_NEAR (raw (reloaded, krl::ids::volume), -7.5f, 1e-5f);

    // The two sound the same from here on.
    reloaded.prepareToPlay (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 512; ++i)
            for (auto* buffer : { &a, &b })
                for (int ch = 0; ch < 2; ++ch)
                    buffer->setSample (ch, i, 0.2f * std::sin (0.03f * static_cast<float> (block * 512 + i)));
        p.processBlock (a, midi);
        reloaded.processBlock (b, midi);
    }
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
}
} // namespace
