/*
 * Tests how the processor saves and restores its state. The saved block is a little-endian header
 * holding a magic value and the text length, then XML text, then a zero byte. Parameters are PARAM
 * children, and the learned input level and editor width are root attributes. Helpers build
 * processors with chosen settings, play silent blocks and read raw parameter values. Tests save
 * with stateOf, build blocks from text with rawText or binaryOf, and restore through
 * setStateInformation or krakeltest::restore. A restored level waits in the learner until a later
 * block takes it over, so many cases vary whether prepareToPlay and processBlock run before or
 * after the restore.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "JuceEnvironment.h"
#include "PluginProcessor.h"
#include "StateBlock.h"
#include "StateHelpers.h"

namespace
{
// Registers the JUCE environment during static initialisation, before any test here runs.
// GoogleTest takes ownership of the object, and the pointer is kept only so the call has something
// to initialise.
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

using krakeltest::binaryOf;
using krakeltest::rawText;
using krakeltest::stateOf;
using krakeltest::textOf;
using krakeltest::xmlOf;

// One processor with non-default settings and a learned level, to restore from.
juce::MemoryBlock makeSavedState (float learnedDb, int uiWidth = 0)
{
    // Mode is set through its normalised value 0. Drive and volume go through convertTo0to1, so
    // the plain values 7.5 and −6 dB are the ones that land in the block.
    KrakelAudioProcessor source;
    source.parameters.getParameter (krl::ids::mode)->setValueNotifyingHost (0.0f);
    auto* drive = source.parameters.getParameter (krl::ids::drive);
    drive->setValueNotifyingHost (drive->convertTo0to1 (7.5f));
    auto* volume = source.parameters.getParameter (krl::ids::volume);
    volume->setValueNotifyingHost (volume->convertTo0to1 (-6.0f));
    // A width of 0 or less leaves uiWidth off the tree, so the save carries no uiWidth attribute,
    // as a fresh instance's save does.
    if (uiWidth > 0)
        source.parameters.state.setProperty (krl::ids::uiWidth, uiWidth, nullptr);
    // Storing straight into publishedLearnedDb makes the save write this level without any audio
    // being run. A fresh instance would save −14 instead.
    source.engine.levelLearner.publishedLearnedDb.store (learnedDb);
    return stateOf (source);
}

float raw (KrakelAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

void runOneBlock (KrakelAudioProcessor& p)
{
    // One 64-sample stereo block of silence. It is enough for the processor to take over a pending
    // restore, and being silent it teaches the learner nothing new (see the silence rows below).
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
    // Eight header bytes plus at least one text byte and the trailing zero, so the reads below
    // stay inside the block.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field counts only the XML text, leaving out the 8 header bytes and the trailing
    // zero. A 300-byte block, for example, carries 291.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Krakel");
    // A fresh learner's −14 dB is written even though no audio has run.
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute (krl::ids::learnedInputDb), -14.0);
    EXPECT_FALSE (xml->hasAttribute (krl::ids::uiWidth));
    // One child per parameter: mode, drive, tone and volume, the four ids used elsewhere in this
    // file.
    EXPECT_EQ (xml->getNumChildElements(), 4);
    // The level lives only in the saved text, never in the live tree, so a restore has to hand it
    // to the learner separately.
    EXPECT_FALSE (processor.parameters.state.hasProperty (krl::ids::learnedInputDb));
}

TEST (SavedState, RestoreBringsBackParametersWidthAndLearnedLevel)
{
    // Every value differs from its default, so each restored one can be told apart from a
    // fallback.
    const auto saved = makeSavedState (-20.25f, 1200);

    KrakelAudioProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    EXPECT_EQ (raw (restored, krl::ids::mode), 0.0f);
    EXPECT_NEAR (raw (restored, krl::ids::drive), 7.5f, 1e-5f);
    EXPECT_NEAR (raw (restored, krl::ids::volume), -6.0f, 1e-5f);
    EXPECT_EQ (static_cast<int> (restored.parameters.state.getProperty (krl::ids::uiWidth)), 1200);
    // The restored level is held by the learner, not copied into the tree.
    EXPECT_FALSE (restored.parameters.state.hasProperty (krl::ids::learnedInputDb));

    // Saving only after prepareToPlay shows that preparation does not reset the restored level to
    // the learner's default.
    restored.prepareToPlay (48000.0, 512);
    EXPECT_DOUBLE_EQ (xmlOf (stateOf (restored))->getDoubleAttribute (krl::ids::learnedInputDb), -20.25);
}

// Saves, parses the XML and reads the level a save writes. The parse result is dereferenced
// directly, so the save must parse.
double savedLearnedDb (KrakelAudioProcessor& p) { return xmlOf (stateOf (p))->getDoubleAttribute (krl::ids::learnedInputDb); }

// A project opened and saved again keeps the level it was saved with, whether or not the
// audio has taken it over yet: before any preparation, prepared with the transport
// stopped, bypassed (the learner does not run), or after blocks that teach nothing new
// (silence; a level off its bin's centre, which the learner works with, is saved as
// restored).
TEST (SavedState, ARestoredLevelIsSavedAgainAsRestored)
{
    // The actions a host may take after a restore, each reused in several rows.
    const auto prepared = [] (KrakelAudioProcessor& p) { p.prepareToPlay (48000.0, 512); };
    const auto bypassed = [] (KrakelAudioProcessor& p)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        // Twenty bypassed 512-sample blocks, 10240 samples or about 0.21 s at 48 kHz, during which
        // the learner does not run.
        for (int i = 0; i < 20; ++i)
            p.processBlockBypassed (buffer, midi);
    };
    const auto blocks = [] (KrakelAudioProcessor& p)
    {
        // Twenty silent blocks: the audio takes the restored level over but hears nothing to learn
        // from.
        for (int i = 0; i < 20; ++i)
            runOneBlock (p);
    };

    // preparedBefore decides whether prepareToPlay runs before the restore; after runs once the
    // restore is done.
    struct Row
    {
        const char* what;
        bool preparedBefore;
        std::function<void (KrakelAudioProcessor&)> after;
    };
    // Six situations, crossed below with six levels, for 36 cases.
    const Row rows[] = {
        { "nothing prepared", false, [] (KrakelAudioProcessor&) {} },
        { "prepared after the restore", false, prepared },
        { "restored while prepared, no block", true, [] (KrakelAudioProcessor&) {} },
        { "bypassed", true, bypassed },
        { "blocks of silence", true, blocks },
        { "prepared again after blocks", true, [&] (KrakelAudioProcessor& p) { blocks (p); prepared (p); } },
    };
    // Every level except −14 differs from the fresh default, so a save that falls back to −14 is
    // caught for each of them.
    for (const float restoredDb : { -6.25f, -14.0f, -20.25f, -20.0f, -54.1f, 3.75f })
        for (const auto& row : rows)
        {
            // Tags each failure with the row and level, since one loop covers all 36 cases.
            SCOPED_TRACE (testing::Message() << row.what << ", " << restoredDb << " dB");
            // A new processor per case, so no case inherits a level another case restored.
            KrakelAudioProcessor p;
            if (row.preparedBefore)
                prepared (p);
            krakeltest::restore (p, makeSavedState (restoredDb));
            row.after (p);
            // EXPECT_DOUBLE_EQ allows only 4 ULPs. The save must therefore write each float,
            // −54.1f included, precisely enough to read back as the same value.
            EXPECT_DOUBLE_EQ (savedLearnedDb (p), restoredDb);
        }
}

// Playing teaches a new level, which the next save holds.
TEST (SavedState, ALevelLearnedFromPlayingIsSaved)
{
    KrakelAudioProcessor p;
    // Prepared before the restore, so the first played block takes over −14 and then learns from
    // the signal.
    p.prepareToPlay (48000.0, 512);
    krakeltest::restore (p, makeSavedState (-14.0f));
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        // A sine with a 0.5 peak at 0.05 rad per sample on both channels. Indexing by block * 512
        // + i keeps the phase continuous across blocks; 40 blocks are 20480 samples, about 0.43 s
        // at 48 kHz.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.05f * static_cast<float> (block * 512 + i)));
        p.processBlock (buffer, midi);
    }
    // A 0.5 peak is about −6.02 dBFS. The save is expected to hold −6.25, the level learned from
    // it, and no longer the restored −14.
    EXPECT_DOUBLE_EQ (savedLearnedDb (p), -6.25);
}

// A restored level beyond the span the learner's bins cover (−96…+4 dB), however far,
// is held at its nearer end; one inside it is kept as written. The instance uses and
// saves that, never the level of the project it held before, whether or not the audio
// has taken it over, and the save reopens to the same state.
TEST (SavedState, ALevelBeyondTheLearnersSpanIsHeldAtItsNearerEnd)
{
    // text goes verbatim into the attribute; held is the level the save must then show.
    struct Level
    {
        const char* text;
        double held;
    };
    // Every value above 4 dB, up to the largest float, is held at 4. Every value below −96, down
    // to −FLT_MAX in either notation, is held at −96. Both ends and three levels inside the span
    // are kept.
    const Level levels[] = {
        { "100", 4.0 },
        { "150", 4.0 },
        { "1e30", 4.0 },
        { "3.4e38", 4.0 },
        { "3.4028234e38", 4.0 },
        { "4.5", 4.0 },
        { "4.0001", 4.0 },
        { "-97", -96.0 },
        { "-96.0001", -96.0 },
        { "-3.4028234e38", -96.0 },
        { "-340282346638528859811704183484516925440", -96.0 }, // -FLT_MAX written out
        { "-96", -96.0 },
        { "4", 4.0 },
        { "-30.25", -30.25 },
        { "-14", -14.0 },
        { "3.75", 3.75 },
    };

    // The follow-ups run after the restore; runOneBlock serves as a third.
    const auto nothing = [] (KrakelAudioProcessor&) {};
    const auto prepare = [] (KrakelAudioProcessor& p) { p.prepareToPlay (48000.0, 512); };
    struct Stage
    {
        const char* what;
        bool preparedBefore;
        std::function<void (KrakelAudioProcessor&)> after;
    };
    // Four orders of preparing, restoring and playing; with 16 levels this gives 64 cases.
    const Stage stages[] = {
        { "never prepared", false, nothing },
        { "prepared after the restore", false, prepare },
        { "restored while prepared", true, nothing },
        { "restored while prepared, then a block", true, runOneBlock },
    };

    // One instance reopens every save, prepared: a restore there is taken over by its next
    // block.
    KrakelAudioProcessor reopened;
    // Prepared once and reused for all 64 cases. Each check therefore also shows that a restore
    // replaces whatever the previous case left there.
    prepare (reopened);
    for (const auto& level : levels)
        for (const auto& stage : stages)
        {
            SCOPED_TRACE (testing::Message() << level.text << ", " << stage.what);
            KrakelAudioProcessor p;
            if (stage.preparedBefore)
                prepare (p);
            // A first restore at −30.25 with drive 7. This level must not leak into the save made
            // after the second restore.
            krakeltest::restore (p, rawText (R"(<Krakel learnedInputDb="-30.25"><PARAM id="drive" value="7"/></Krakel>)"));
            // Only the prepared stages run a block here. In two stages −30.25 is still pending
            // when the second restore arrives; in the other two the audio has already taken it
            // over.
            if (stage.preparedBefore)
                runOneBlock (p); // the audio takes −30.25 over

            // The second restore sets the level under test and drive 3, so both the attribute and
            // the parameter show that this restore won.
            krakeltest::restore (p, rawText (std::string ("<Krakel learnedInputDb=\"") + level.text + R"("><PARAM id="drive" value="3"/></Krakel>)"));
            // Levels outside the span are accepted and held, not refused. If one is refused, the
            // checks below would mean nothing, so the case stops here.
            ASSERT_TRUE (p.lastStateAccepted.load());
            stage.after (p);
            const auto saved = stateOf (p);
            // Plain EXPECT_EQ on doubles works, since 4, −96, −30.25, −14 and 3.75 are all exact
            // in binary.
            EXPECT_EQ (xmlOf (saved)->getDoubleAttribute (krl::ids::learnedInputDb), level.held);
            EXPECT_EQ (raw (p, krl::ids::drive), 3.0f);

            // Reopening must give the same bytes both before and after a block takes the level
            // over, so a held level saves again as the same held level.
            krakeltest::restore (reopened, saved);
            EXPECT_TRUE (reopened.lastStateAccepted.load());
            EXPECT_EQ (stateOf (reopened), saved);
            runOneBlock (reopened);
            EXPECT_EQ (stateOf (reopened), saved);
        }
}

TEST (SavedState, SaveRestoreSaveGivesIdenticalBytes)
{
    // Width 900, level −13.75 and the changed parameters put every optional part into the block,
    // so byte equality covers all of them.
    const auto first = makeSavedState (-13.75f, 900);
    KrakelAudioProcessor p;
    p.setStateInformation (first.getData(), static_cast<int> (first.getSize()));
    // Preparing after the restore must not change what the next save writes.
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (stateOf (p), first);
}

TEST (SavedState, UpperCaseRootIsAcceptedAndTextWithoutNumberHandsOverZero)
{
    KrakelAudioProcessor p;
    // Upper-case root tag and a learned level with no number in it.
    const auto block = binaryOf (R"(<KRAKEL learnedInputDb="loud"><PARAM id="tone" value="2.0"/></KRAKEL>)");
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_NEAR (raw (p, krl::ids::tone), 2.0f, 1e-5f);
    // The level without a number is handed over as 0, not refused. Compare the 1000 the learner
    // shows when a restore hands over nothing.
    EXPECT_EQ (p.engine.levelLearner.pendingLearnedDb.load(), 0.0f);
    p.prepareToPlay (48000.0, 512);
    EXPECT_DOUBLE_EQ (savedLearnedDb (p), 0.0);
    // The save writes the root in Krakel's own spelling, whatever case it was restored from.
    EXPECT_EQ (xmlOf (stateOf (p))->getTagName(), "Krakel");
}

// A project saved with the mode on Clean, drive 9, tone 2 and output −7.5 dB.
juce::MemoryBlock projectState()
{
    KrakelAudioProcessor source;
    // Sets a parameter by its plain value, converting to the normalised range first. The id must
    // be one of the processor's parameters.
    const auto set = [&source] (const char* id, float value)
    {
        auto* parameter = source.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    set (krl::ids::mode, 0.0f);
    set (krl::ids::drive, 9.0f);
    set (krl::ids::tone, 2.0f);
    set (krl::ids::volume, -7.5f);
    // Published directly, so the save carries the level without audio. The save writes it as
    // -30.0, which cutAfter below searches for.
    source.engine.levelLearner.publishedLearnedDb.store (-30.0f);
    return stateOf (source);
}

// Depth counts the root. nested (9) puts eight nested <a> elements inside Krakel, nine levels in
// all; nested (1) has none.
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
// uiWidth comes first and learnedInputDb stays −3, so only the width varies between rows.
std::string withWidth (const std::string& value) { return R"(<Krakel uiWidth=")" + value + R"(" learnedInputDb="-3"><PARAM id="drive" value="1"/></Krakel>)"; }

// A text of Krakel's own with a comment that pads it to exactly 'size' bytes.
std::string paddedTo (size_t size)
{
    // Head and tail are fixed and the dots fill the rest. paddedTo (maxTextBytes) lands exactly on
    // the limit, and one more goes one byte over. size must be at least head.size() + tail.size(),
    // since the subtraction is unsigned.
    const std::string head = R"(<Krakel learnedInputDb="-3"><PARAM id="mode" value="0"/><PARAM id="tone" value="2"/><!--)";
    const std::string tail = "--></Krakel>";
    return head + std::string (size - head.size() - tail.size(), '.') + tail;
}

// Krakel's root with 'count' unknown attributes.
std::string withAttributes (int count)
{
    // Each attribute is a space, 'a', its index, '=' and "x": 7 bytes for indices 0–9, rising to
    // 11 for five-digit indices. So 3000 attributes add 28,890 bytes and 40000 add 428,890.
    std::string text = "<Krakel";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"x\"";
    return text + R"( learnedInputDb="-3"><PARAM id="mode" value="0"/><PARAM id="tone" value="2"/></Krakel>)";
}

TEST (SavedState, MalformedBlocksChangeNothing)
{
    const auto valid = projectState();
    const auto* validBytes = static_cast<const uint8_t*> (valid.getData());
    const auto validText = textOf (valid);

    // Rebuilding the valid text with rawText must give the saved bytes exactly. Each rawText row
    // therefore differs from a valid block only where the row says.
    ASSERT_EQ (rawText (validText), valid);
    // The saved block with another length field or magic.
    auto withLength = [&] (int32_t length) { return rawText (validText, true, length); };
    auto withMagic = [&] (const char* magic) { return rawText (validText, true, std::nullopt, magic); };
    // The saved block cut after the text's first 'cut' bytes, its length field as saved.
    auto cutAfter = [&] (const std::string& prefix)
    {
        const auto cut = validText.find (prefix);
        // A prefix missing from the text would make cut npos and the size meaningless, so that
        // case is flagged.
        EXPECT_NE (cut, std::string::npos) << prefix;
        // Keeps the 8 header bytes and the text up to the prefix's end. The length field still
        // counts the whole text, so it runs past the data.
        return juce::MemoryBlock (validBytes, 8 + cut + prefix.size());
    };
    // Cuts the text the same way but rebuilds the header, so the length matches the shorter text
    // and only the XML is incomplete.
    auto cutTextAfter = [&] (const std::string& prefix)
    { return rawText (validText.substr (0, validText.find (prefix) + prefix.size())); };

    const std::string element = R"(<Krakel learnedInputDb="-3"><PARAM id="mode" value="0"/></Krakel>)";
    // Places arbitrary bytes inside an attribute value of an otherwise complete element, for the
    // UTF-8 rows.
    const auto withAttribute = [&] (const std::string& bytes)
    { return rawText (R"(<Krakel learnedInputDb="-3" note=")" + bytes + R"("><PARAM id="mode" value="0"/></Krakel>)"); };

    struct Row
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // Each row must be refused as a whole. The groups cover the header, the encoding, truncation,
    // XML form, numbers, repeated or base64 attributes and size.
    const Row rows[] = {
        { "empty", {} },
        { "8 bytes", juce::MemoryBlock (validBytes, 8) },
        { "wrong magic", withMagic ("VC1!") },
        { "length 0", withLength (0) },
        { "negative length", withLength (-5) },
        { "not xml", rawText ("not <xml at") },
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
        { "text after a comment after the root", rawText (element + "<!-- -->junk") },
        { "an unclosed comment after the root", rawText (element + "<!-- ") },
        { "an unclosed processing instruction after the root", rawText (element + "\n<?x ") },
        { "DOCTYPE", rawText ("<!DOCTYPE Krakel [<!ENTITY e \"x\">]>" + element) },
        { "DOCTYPE without an internal subset", rawText ("<!DOCTYPE Krakel>" + element) },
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
        // Numbers JUCE would read as another number than they show.
        { "uiWidth 1.111E3 (read as 1)", rawText (withWidth ("1.111E3")) },
        { "uiWidth 1e3", rawText (withWidth ("1e3")) },
        { "uiWidth 1200.5", rawText (withWidth ("1200.5")) },
        { "uiWidth +2147483648 (read as -2147483648)", rawText (withWidth ("+2147483648")) },
        { "no-break space before uiWidth", rawText (withWidth ("\xc2\xa0" "1200")) },
        { "no-break space before drive (read as 0)", rawText (withDrive ("\xc2\xa0" "5")) },
        { "no-break space before learnedInputDb", rawText (withLearned ("\xc2\xa0-20")) },
        { "ideographic space before drive", rawText (withDrive ("\xe3\x80\x80" "5")) },
        { "letter beyond ASCII before drive", rawText (withDrive ("\xc3\xa9" "5")) },
        { "control character before drive", rawText (withDrive ("\x1c" "5")) },
        // An attribute given twice: JUCE keeps both, the checks saw the first, the
        // parameters would take the last, and the next save could not be reopened.
        { "value twice", rawText (R"(<Krakel learnedInputDb="-3"><PARAM id="drive" value="3" value="1e999999999"/></Krakel>)") },
        { "uiWidth twice", rawText (R"(<Krakel uiWidth="900" learnedInputDb="-3" uiWidth="1e999999999"><PARAM id="drive" value="3"/></Krakel>)") },
        { "learnedInputDb twice", rawText (R"(<Krakel learnedInputDb="-3" learnedInputDb="-20"><PARAM id="drive" value="3"/></Krakel>)") },
        { "id twice", rawText (R"(<Krakel learnedInputDb="-3"><PARAM id="drive" id="tone" value="3"/></Krakel>)") },
        // JUCE decodes these into binary values, of the size the text names, before the
        // tree is looked at; Krakel never writes one.
        { "uiWidth and its base64 form", rawText (R"(<Krakel uiWidth="900" base64:uiWidth="1.AQ" learnedInputDb="-3"><PARAM id="drive" value="3"/></Krakel>)") },
        { "a base64 attribute naming 2 GB", rawText (R"(<Krakel learnedInputDb="-3"><PARAM id="drive" value="3" base64:x="2000000000.A"/></Krakel>)") },
        { "a repeated attribute in a foreign element", rawText (R"(<Krakel learnedInputDb="-3"><PARAM id="drive" value="3"/><a><b x="1" x="2"/></a></Krakel>)") },
        // Beyond any size Krakel writes: refused before it is parsed.
        { "text one byte over the limit", rawText (paddedTo (krl::state::maxTextBytes + 1)) },
        { "40000 unknown attributes", rawText (withAttributes (40000)) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        KrakelAudioProcessor p;
        // Prepared first, so the block after the valid restore takes that restore's level over
        // before the bad block is tried.
        p.prepareToPlay (48000.0, 512);
        p.setStateInformation (valid.getData(), static_cast<int> (valid.getSize()));
        runOneBlock (p);
        // The snapshot is taken after that block, so later comparisons include the level the audio
        // took over.
        const auto before = stateOf (p);

        p.setStateInformation (row.block.getData(), static_cast<int> (row.block.getSize()));
        EXPECT_FALSE (p.lastStateAccepted.load()); // the VST3 client then keeps the host's bypass
        // The same 1000 that a restore without a level leaves: a refused block hands over no
        // level.
        EXPECT_EQ (p.engine.levelLearner.pendingLearnedDb.load(), 1000.0f);
        // A refused block sets no editor width, even in the uiWidth rows whose other parts are
        // valid.
        EXPECT_EQ (p.editorWidth.load(), KrakelAudioProcessor::noEditorWidth);
        // A block after the refusal would apply anything half-restored. The save must still match
        // the snapshot byte for byte.
        runOneBlock (p);
        EXPECT_EQ (stateOf (p), before);
    }
}

// What JUCE's parser reads the same way, Krakel's own blocks first, keeps restoring.
TEST (SavedState, WellFormedTextsOfEveryKindRestore)
{
    // Every row must restore mode 0 and tone 2, so each variant carries these two PARAMs.
    const std::string params = R"(<PARAM id="mode" value="0"/><PARAM id="tone" value="2"/>)";
    const auto root = [&] (const std::string& attributes, const std::string& inside = "")
    { return "<Krakel learnedInputDb=\"-3\"" + attributes + ">" + params + inside + "</Krakel>"; };

    struct Row
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // Several rows sit just inside limits the malformed rows cross: 1000 digits here against 1001
    // there, 8 levels against 9, the largest float against 3.5e38, and width −2147483647 against
    // −2147483648.
    const Row rows[] = {
        { "Krakel's own", projectState() },
        { "data after the block", []
          {
              auto b = projectState();
              // Eight bytes after the trailing zero. The length field bounds the text, so they are
              // never read as part of it.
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
        // After the root, as XML allows and JUCE's parser ignores.
        { "a comment after the root", rawText (root ("") + "<!-- saved -->") },
        { "a comment after the root, CRLF", rawText (root ("") + "\r\n<!-- saved -->\r\n") },
        { "a processing instruction after the root", rawText (root ("") + "\n<?app x?>\n<!-- -->  ") },
        // Numbers with plain blanks around them, and a width with a point: JUCE reads
        // what they show.
        { "blanks around numbers", rawText ("<Krakel uiWidth=\" 1200 \" learnedInputDb=\"\t-14.0 \">" + params + "<PARAM id=\"drive\" value=\"\n5.0\"/></Krakel>") },
        { "width 1200.0", rawText (root (R"( uiWidth="1200.0")")) },
        { "text at the size limit", rawText (paddedTo (krl::state::maxTextBytes)) },
        { "many unknown attributes within the limit", rawText (withAttributes (3000)) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        KrakelAudioProcessor p;
        p.setStateInformation (row.block.getData(), static_cast<int> (row.block.getSize()));
        // Every variant is accepted.
        EXPECT_TRUE (p.lastStateAccepted.load());
        EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
        EXPECT_NEAR (raw (p, krl::ids::tone), 2.0f, 1e-5f);
        // Each variant hands over a learned level: −3, or −30 for Krakel's own block.
        EXPECT_NE (p.engine.levelLearner.pendingLearnedDb.load(), 1000.0f);
    }
}

// A restore keeps what Krakel itself writes (its root, the known attributes, a PARAM per
// parameter with its id and value) and drops the rest: a later save is what Krakel would
// write for the same values, however much else the text held.
TEST (SavedState, ForeignContentIsNotSavedAgain)
{
    const std::string params = R"(<PARAM id="mode" value="0"/><PARAM id="tone" value="2"/>)";
    // The reference as Krakel writes it. Every row adds foreign content to this and must save
    // identically.
    const auto clean = rawText (R"(<Krakel uiWidth="900" learnedInputDb="-3">)" + params + "</Krakel>");
    const auto withRoot = [&] (const std::string& attributes, const std::string& inside)
    { return rawText (R"(<Krakel uiWidth="900" learnedInputDb="-3")" + attributes + ">" + inside + "</Krakel>"); };

    // Each <x/> is 4 bytes, so 5000 of them are 20,000 bytes, and that row uses them twice.
    std::string manyElements;
    for (int i = 0; i < 5000; ++i)
        manyElements += "<x/>";
    std::string manyAttributes;
    for (int i = 0; i < 3000; ++i)
        manyAttributes += " a" + std::to_string (i) + "='x'";

    struct Row
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const Row rows[] = {
        { "3000 unknown root attributes", withRoot (manyAttributes, params) },
        { "5000 unknown elements", withRoot ("", manyElements + params + manyElements) },
        { "unknown attributes on a PARAM", withRoot ("", R"(<PARAM id="mode" value="0" min="0"/><PARAM note="x" id="tone" value="2"/>)") },
        { "a PARAM with an unknown id", withRoot ("", params + R"(<PARAM id="gain" value="2"/><PARAM value="2"/>)") },
        { "PARAMs inside a foreign element", withRoot ("", params + R"(<a><PARAM id="drive" value="9"/></a>)") },
        { "a foreign element with a parameter's id", withRoot ("", params + R"(<OTHER id="drive" value="9"/>)") },
        { "a lower-case param with a parameter's id", withRoot ("", params + R"(<param id="drive" value="9"/>)") },
        { "a parameter given twice: the last holds", withRoot ("", R"(<PARAM id="mode" value="0"/><PARAM id="tone" value="7"/><PARAM id="tone" value="2"/>)") },
        { "text, CDATA and comments in the root", withRoot ("", "text" + params + "<![CDATA[x]]><!-- c -->") },
        { "a lower-case root", rawText (R"(<krakel uiWidth="900" learnedInputDb="-3">)" + params + "</krakel>") },
    };

    // Restored rather than built, so the expected save comes through the same restore path as each
    // row.
    KrakelAudioProcessor reference;
    krakeltest::restore (reference, clean);
    const auto expected = stateOf (reference);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        KrakelAudioProcessor p;
        krakeltest::restore (p, row.block);
        // Compared as text, so a failure shows which foreign part survived.
        EXPECT_EQ (textOf (stateOf (p)), textOf (expected));
        // The live tree's type is Krakel even when the root came in lower case.
        EXPECT_EQ (p.parameters.state.getType().toString(), "Krakel");
    }
}

// Numbers with plain blanks around them, or a width written with a point, read as they
// show.
TEST (SavedState, NumbersReadAsTheyShow)
{
    struct Row
    {
        const char* width;
        const char* learned;
        const char* drive;
        int widthRead;
        float learnedRead;
        float driveRead;
    };
    // Plain, blank-padded, exponent or point, and plus-signed forms. 1200.0 reads as 1200, −2e1 as
    // −20 and 75e-1 as 7.5.
    const Row rows[] = {
        { "1200", "-14.0", "5.0", 1200, -14.0f, 5.0f },
        { " 1200 ", "\t-14.0 ", "\n 7.5\r", 1200, -14.0f, 7.5f },
        { "1200.0", "-2e1", "75e-1", 1200, -20.0f, 7.5f },
        { "+1200", "+2", "+5", 1200, 2.0f, 5.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.width);
        KrakelAudioProcessor p;
        krakeltest::restore (p, rawText (std::string ("<Krakel uiWidth=\"") + row.width + "\" learnedInputDb=\"" + row.learned + "\"><PARAM id=\"drive\" value=\"" + row.drive + "\"/></Krakel>"));
        // editorWidth holds the restored width at once, without a prepare or a block.
        EXPECT_EQ (p.editorWidth.load(), row.widthRead);
        // Compared exactly, since every expected level is exact in binary.
        EXPECT_EQ (p.engine.levelLearner.pendingLearnedDb.load(), row.learnedRead);
        EXPECT_NEAR (raw (p, krl::ids::drive), row.driveRead, 1e-5f);
    }
}

TEST (SavedState, TextInUtf8WithCharactersBeyondAsciiRestores)
{
    // é, €, a guitar (U+1F3B8) and the largest code point, as a host may carry them.
    const std::string text = "<Krakel learnedInputDb=\"-3\" note=\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf\"><PARAM id=\"mode\" value=\"0\"/></Krakel>";
    const auto block = rawText (text);

    KrakelAudioProcessor p;
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // The level still reads as −3, so characters beyond ASCII elsewhere in the root do not disturb
    // reading its attributes.
    EXPECT_EQ (p.engine.levelLearner.pendingLearnedDb.load(), -3.0f);
    EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
}

TEST (SavedState, AParameterValueThatIsNotANumberRestoresThatParameterToItsDefault)
{
    KrakelAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    // No learnedInputDb here, and volume's value is nan.
    const auto block = binaryOf (R"(<Krakel><PARAM id="mode" value="0"/><PARAM id="volume" value="nan"/><PARAM id="drive" value="2.0"/></Krakel>)");
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
    EXPECT_NEAR (raw (p, krl::ids::drive), 2.0f, 1e-5f);
    // Only volume falls back, to 0 dB; mode and drive keep their restored values.
    EXPECT_EQ (raw (p, krl::ids::volume), 0.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    // A 0.3-peak sine on channel 0, copied to channel 1, so the defaulted volume is applied to a
    // real signal.
    for (int i = 0; i < 512; ++i)
        buffer.setSample (0, i, 0.3f * std::sin (0.05f * static_cast<float> (i)));
    buffer.copyFrom (1, 0, buffer, 0, 0, 512);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // Every output sample must be finite, so the nan never reached the processing.
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
}

TEST (SavedState, MissingLearnedLevelRestoresTheTreeAndKeepsTheLevel)
{
    KrakelAudioProcessor p;
    // Prepared before the restore, so the learner's level is its fresh −14.
    p.prepareToPlay (48000.0, 512);
    const auto block = binaryOf (R"(<Krakel><PARAM id="mode" value="0"/><PARAM id="drive" value="1.0"/></Krakel>)");
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
    EXPECT_NEAR (raw (p, krl::ids::drive), 1.0f, 1e-5f);
    // No level is handed over, and the save that follows keeps −14.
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
    // Mode moves to normalised 1 and one block plays it, so before the NaNs the audio differs from
    // the project only in mode.
    p.parameters.getParameter (krl::ids::mode)->setValueNotifyingHost (1.0f);
    runOneBlock (p);

    for (const char* id : { krl::ids::mode, krl::ids::drive, krl::ids::tone, krl::ids::volume })
        p.parameters.getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    // Confirms the NaN reached the raw value, so the save cannot simply copy it.
    ASSERT_TRUE (std::isnan (raw (p, krl::ids::drive)));
    runOneBlock (p);

    const auto afterNan = stateOf (p);
    KrakelAudioProcessor reloaded;
    reloaded.setStateInformation (afterNan.getData(), static_cast<int> (afterNan.getSize()));
    // Mode reloads as 0, not the 1 set before the NaNs, matching the Clean the audio used.
    EXPECT_EQ (raw (reloaded, krl::ids::mode), 0.0f);
    EXPECT_NEAR (raw (reloaded, krl::ids::drive), 9.0f, 1e-5f);
    EXPECT_NEAR (raw (reloaded, krl::ids::tone), 2.0f, 1e-5f);
    EXPECT_NEAR (raw (reloaded, krl::ids::volume), -7.5f, 1e-5f);

    // The two sound the same from here on.
    reloaded.prepareToPlay (48000.0, 512);
    // Both are prepared afresh, so their processing starts from the same point.
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        // The same 0.2-peak sine goes into both processors, continuous across 20 blocks.
        for (int i = 0; i < 512; ++i)
            for (auto* buffer : { &a, &b })
                for (int ch = 0; ch < 2; ++ch)
                    buffer->setSample (ch, i, 0.2f * std::sin (0.03f * static_cast<float> (block * 512 + i)));
        p.processBlock (a, midi);
        reloaded.processBlock (b, midi);
    }
    // Channel 0 of the last block is compared exactly, so the two instances must compute bit for
    // bit alike.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
}
} // namespace
