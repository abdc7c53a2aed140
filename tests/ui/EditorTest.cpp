/*
 * Tests the plug-in editor offscreen through EditorTestAccess. They cover opening and the layout
 * of its invisible widgets at several widths, the saved window width, knob gestures and defaults,
 * the channel and about hot spots, the frame clock and meter, per-frame scene input driven by a
 * simulated pointer, repaint areas, background caching, the shake, shared artwork and the tooltip
 * look. Many tests reuse one processor from sharedProcessor, so several of them put the parameters
 * they touched back before they end. The Pointer class stands in for JUCE's window-based mouse
 * dispatch, and listener counters check what a host would hear. Small helpers round-trip the
 * processor's state through XML to read and write the "uiWidth" attribute.
 */
#include <gtest/gtest.h>

#include "EditorTestAccess.h"
#include "JuceEnvironment.h"

#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace juce
{
// JUCE's own step of its Linux message loop (the plug-in client's message thread runs it):
// delivers one waiting message, or returns false when none waits.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Registers JuceEnvironment with googletest during static initialisation, before any test runs;
// the pointer is kept only so that the call is made.
const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

using Access = EditorTestAccess;
using Rect = juce::Rectangle<int>;

// Serialises the processor's state with getStateInformation and parses it back as XML; the callers
// here dereference the result, relying on that state being XML.
std::unique_ptr<juce::XmlElement> savedXml (KrakelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

// Restores the processor's own state with "uiWidth" set to the text, or removed.
void restoreWidth (KrakelAudioProcessor& p, const std::optional<juce::String>& width)
{
    // Starts from the processor's current saved state, so only the width attribute differs from
    // what it already holds.
    auto xml = savedXml (p);
    if (width)
        xml->setAttribute (krl::ids::uiWidth, *width);
    else
        xml->removeAttribute (krl::ids::uiWidth);
    // copyXmlToBinary writes the same binary form that getXmlFromBinary reads, and the block goes
    // to setStateInformation as a host's restore would.
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Returns nullopt when the attribute is absent, so a test can tell an unwritten width apart from
// any written text.
std::optional<juce::String> savedWidth (KrakelAudioProcessor& p)
{
    auto xml = savedXml (p);
    if (! xml->hasAttribute (krl::ids::uiWidth))
        return std::nullopt;
    return xml->getStringAttribute (krl::ids::uiWidth);
}

// Reads the parameter's atomic raw value, which is in plain units (tone 5 reads as 5), not the
// normalised 0..1 form.
float raw (KrakelAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// Takes a plain value, converts it to 0..1 with the parameter's own range and sets it through
// setValueNotifyingHost, so listeners and attachments hear it as they would a host's change.
void setPlain (KrakelAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Delivers every message waiting in JUCE's queue, as the message loop would.
void dispatchPendingMessages()
{
    // dispatchNextMessageOnSystemQueue (true) returns false once nothing waits, which ends the
    // loop; messages posted while dispatching are delivered in the same loop.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// One processor for the tests that only need an editor on some processor: building the
// engine's models is the costly part.
KrakelAudioProcessor& sharedProcessor()
{
    // A function-local static is built on first use and lives until the program exits, so every
    // test that shares it sees the parameter and state changes that earlier tests left behind.
    static KrakelAudioProcessor processor;
    return processor;
}

//==============================================================================
TEST (Editor, CreateEditorBuildsThePictureWindowOfTheProcessor)
{
    auto& p = sharedProcessor();
    auto editor = Access::open (p);
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->isOpaque());
    EXPECT_TRUE (editor->isResizable());
}

// One expected layout: an editor width, and the bounds in editor pixels of the three knobs, the
// two channel switches and the about spot.
struct BoundsRow
{
    int width;
    Rect drive, tone, output, clean, heavy, about;
};

TEST (EditorLayout, ChildBoundsFollowThePictureAtEachWidth)
{
    // The widths are 720 / 1536 = 0.46875, 960 / 1536 = 0.625 and 1 of the picture; the bounds
    // follow that scale roughly, for example the clean switch at x 535, 714 and 1145, with
    // rounding deciding the last pixel.
    const BoundsRow rows[] = {
        { 720, { 80, 287, 70, 69 }, { 229, 285, 69, 70 }, { 373, 285, 70, 70 }, { 535, 132, 94, 42 }, { 535, 184, 94, 43 }, { 583, 448, 124, 24 } },
        { 960, { 108, 383, 91, 91 }, { 306, 381, 91, 91 }, { 498, 381, 91, 91 }, { 714, 177, 124, 54 }, { 714, 246, 124, 55 }, { 779, 598, 162, 31 } },
        { 1536, { 174, 615, 142, 142 }, { 491, 612, 142, 142 }, { 799, 612, 142, 142 }, { 1145, 285, 194, 83 }, { 1145, 396, 194, 84 }, { 1248, 958, 256, 46 } },
    };

    auto editor = Access::open (sharedProcessor());
    for (const auto& row : rows)
    {
        // Height follows 3 : 2 with rounding: 720 gives 480, 960 gives 640 and 1536 gives 1024.
        editor->setSize (row.width, juce::roundToInt (row.width / 1.5));
        auto& knobs = Access::knobs (*editor);
        EXPECT_EQ (knobs[0].getBounds(), row.drive) << row.width;
        EXPECT_EQ (knobs[1].getBounds(), row.tone) << row.width;
        EXPECT_EQ (knobs[2].getBounds(), row.output) << row.width;
        EXPECT_EQ (Access::cleanSpot (*editor).getBounds(), row.clean) << row.width;
        EXPECT_EQ (Access::heavySpot (*editor).getBounds(), row.heavy) << row.width;
        EXPECT_EQ (Access::aboutSpot (*editor).getBounds(), row.about) << row.width;
    }
}

//==============================================================================
struct WidthRow
{
    // The "uiWidth" text to restore, or nullopt to remove it; width and height are the size the
    // editor must open at.
    std::optional<juce::String> restored;
    int width, height;
};

TEST (EditorWidth, OpensAtTheRestoredWidthClampedWithoutWritingIt)
{
    // Worked cases: absent opens at 960 x 640; 500 is raised to the 720 minimum and 2000 lowered
    // to the 1536 maximum; 1000 is in range and gives round (1000 / 1.5) = 667; text that is not a
    // number opens at the minimum, 720 x 480.
    const WidthRow rows[] = {
        { std::nullopt, 960, 640 },
        { "500", 720, 480 },
        { "2000", 1536, 1024 },
        { "1000", 1000, 667 },
        { "abc", 720, 480 },
    };

    auto& p = sharedProcessor();
    for (const auto& row : rows)
    {
        // The restored text, or "(absent)", labels failures so that a failing row is identified.
        const auto label = row.restored.value_or ("(absent)");
        restoreWidth (p, row.restored);
        {
            // The inner scope destroys the editor before the second check, so closing the window
            // is checked as well as opening it.
            auto editor = Access::open (p);
            EXPECT_EQ (editor->getWidth(), row.width) << label;
            EXPECT_EQ (editor->getHeight(), row.height) << label;
            // A clamped width must not be written back: the saved text stays exactly as it was
            // restored, even "500" or "abc".
            EXPECT_EQ (savedWidth (p), row.restored) << label;
        }
        EXPECT_EQ (savedWidth (p), row.restored) << label; // opening and closing writes nothing
    }
}

TEST (EditorWidth, AResizeIsSavedAndARestoreSizesOnlyTheNextWindow)
{
    auto& p = sharedProcessor();
    restoreWidth (p, std::nullopt);

    auto editor = Access::open (p);
    // A resize of an open editor writes the new width to the saved state as text.
    editor->setSize (1200, 800);
    EXPECT_EQ (savedWidth (p), juce::String ("1200"));
    // The width goes only into the saved XML, never as a property of the parameters' live
    // ValueTree.
    EXPECT_FALSE (p.parameters.state.hasProperty (krl::ids::uiWidth)); // the live tree is not touched

    // Restoring state while a window is open leaves that window at its size; only the saved text
    // changes.
    restoreWidth (p, "800");
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (savedWidth (p), juce::String ("800"));
    editor.reset();

    // A new window takes the restored 800, with height round (800 / 1.5) = 533.
    editor = Access::open (p);
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 533);

    // A resize through the window's constrainer keeps 3 : 2 inside the limits.
    editor->setBoundsConstrained ({ 0, 0, 5000, 500 });
    // Width * 2 == height * 3 holds only for an exact 3 : 2 integer pair such as 720 x 480; the
    // request of 5000 x 500 fits neither the ratio nor the limits.
    EXPECT_EQ (editor->getWidth() * 2, editor->getHeight() * 3);
    EXPECT_LE (editor->getWidth(), 1536);
    EXPECT_GE (editor->getWidth(), 720);
    // A size set through the constrainer is saved like any other resize.
    EXPECT_EQ (savedWidth (p), juce::String (editor->getWidth()));
}

//==============================================================================
TEST (EditorKnobs, AChangeIsReportedOnceAndHostAutomationCountsAsAChange)
{
    auto& p = sharedProcessor();
    // Tone is set before opening, so the editor starts with no pending change.
    setPlain (p, krl::ids::tone, 5.0f);
    auto editor = Access::open (p);
    // -1 means that no knob has changed since the editor opened.
    EXPECT_EQ (Access::lastChangedKnob (*editor), -1);

    setPlain (p, krl::ids::tone, 2.0f); // on the message thread, so delivered at once
    // Index 1 is tone, in the knob order drive, tone, output used throughout these tests.
    EXPECT_EQ (Access::lastChangedKnob (*editor), 1);

    // The first frame's input reports the change and clears it, so the frame at 10.1 sees -1: each
    // change reaches exactly one frame.
    EXPECT_EQ (Access::makeSceneInput (*editor, 10.0).changedKnob, 1);
    EXPECT_EQ (Access::makeSceneInput (*editor, 10.1).changedKnob, -1);

    const auto in = Access::makeSceneInput (*editor, 10.2);
    // knobValue is the plain value and knobPos its normalised position: tone at 2 gives 0.2.
    EXPECT_FLOAT_EQ (in.knobValue[1], 2.0f);
    EXPECT_FLOAT_EQ (in.knobPos[1], 0.2f);
    // Puts tone back at 5 for later tests on the shared processor.
    setPlain (p, krl::ids::tone, 5.0f);
}

// A VST3 host on Linux builds the window before it attaches the view, on a thread that
// JUCE inside the plug-in does not yet take for its message thread: each attachment then
// sends the parameter's value through the message queue, after the window is built.
TEST (EditorKnobs, ValuesDeliveredLateToAWindowBuiltOffTheMessageThreadShowNoReadout)
{
    auto& p = sharedProcessor();
    setPlain (p, krl::ids::drive, 5.0f);
    setPlain (p, krl::ids::tone, 5.0f);
    setPlain (p, krl::ids::volume, 0.0f);

    auto* messageManager = juce::MessageManager::getInstance();
    // A short-lived thread takes the message thread and ends, so the test thread is no longer the
    // message thread, like a host thread that builds the window.
    std::thread ([messageManager]
                 { messageManager->setCurrentThreadAsMessageThread(); })
        .join();
    ASSERT_FALSE (messageManager->isThisTheMessageThread());
    // Built off the message thread, the editor's attachments post their values to the queue
    // instead of delivering them at once.
    auto editor = Access::open (p);
    // Takes the message thread back so that the queued messages can be dispatched from here.
    messageManager->setCurrentThreadAsMessageThread();

    auto& knobs = Access::knobs (*editor);
    const float expected[] = { 5.0f, 5.0f, 0.0f };
    // The knobs already show the processor's values when the window is built, before any queued
    // message arrives.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (knobs[i].getValue(), expected[i]) << "knob " << i << " before the queue runs";

    // Delivering the late values must neither move the knobs nor count as a user change:
    // lastChangedKnob stays -1, so no readout appears.
    dispatchPendingMessages();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (knobs[i].getValue(), expected[i]) << "knob " << i;
    EXPECT_EQ (Access::lastChangedKnob (*editor), -1);

    // The meter shows the output level from the first frame on.
    const auto& scene = Access::scene (*editor);
    // Thirty frames, 1/60 s apart from 700 s; the scene's text must read "+0.0 dB" on every one of
    // them, from the first frame on.
    for (int frame = 0; frame < 30; ++frame)
    {
        Access::animateFrameAt (*editor, 700.0 + frame / 60.0);
        EXPECT_EQ (scene.shownText, juce::String ("+0.0 dB")) << "frame " << frame;
    }
}

TEST (EditorKnobs, DoubleClickAndAltClickReturnEachKnobToItsDefault)
{
    struct Row
    {
        const char* id;
        float moved, expected;
    };
    // Each row moves a knob away from its default and expects it back: drive and tone at 5, output
    // (volume) at 0.
    const Row rows[] = { { krl::ids::drive, 8.0f, 5.0f }, { krl::ids::tone, 1.5f, 5.0f }, { krl::ids::volume, -20.0f, 0.0f } };

    auto& p = sharedProcessor();
    auto editor = Access::open (p);
    const auto source = juce::Desktop::getInstance().getMainMouseSource();

    for (size_t i = 0; i < 3; ++i)
    {
        auto& knob = Access::knobs (*editor)[i];
        // The centre in the knob's own coordinates, where both events are placed.
        const juce::Point<float> centre (static_cast<float> (knob.getWidth()) * 0.5f, static_cast<float> (knob.getHeight()) * 0.5f);
        const auto now = juce::Time::getCurrentTime();

        setPlain (p, rows[i].id, rows[i].moved);
        // A MouseEvent with a click count of 2, passed to mouseDoubleClick directly because there
        // is no window to dispatch it.
        const juce::MouseEvent doubleClick (source, centre, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                            &knob, &knob, now, centre, now, 2, false);
        knob.mouseDoubleClick (doubleClick);
        // The tolerance of 1e-4 allows for the round trip through the normalised value.
        EXPECT_NEAR (raw (p, rows[i].id), rows[i].expected, 1e-4f) << rows[i].id << " double-click";

        setPlain (p, rows[i].id, rows[i].moved);
        // The alt modifier with the left button and a click count of 1; both mouseDown and mouseUp
        // are sent, in the order a real click gives.
        const juce::MouseEvent altClick (source, centre,
                                         juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier),
                                         0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob, now, centre, now, 1, false);
        knob.mouseDown (altClick);
        knob.mouseUp (altClick);
        EXPECT_NEAR (raw (p, rows[i].id), rows[i].expected, 1e-4f) << rows[i].id << " alt-click";
    }
}

TEST (EditorKnobs, TheHitAreaIsTheCircleInscribedInTheWidth)
{
    struct Row
    {
        int w, h, x, y;
        bool hit;
    };
    // The circle is centred at (w / 2, h / 2) and a point exactly on it is a hit, as the rows at
    // distance 45 show; on the diagonal (13, 13) lies 32 * sqrt 2 = 45.25 from the centre and (14,
    // 14) lies 31 * sqrt 2 = 43.84.
    const Row rows[] = {
        { 90, 90, 45, 45, true }, // centre
        { 90, 90, 0, 45, true },  // exactly w / 2 to the left
        { 90, 90, 90, 45, true }, // exactly w / 2 to the right
        { 90, 90, 45, 0, true },  // exactly w / 2 above
        { 90, 90, 0, 0, false },  // corners
        { 90, 90, 89, 89, false },
        { 90, 90, 13, 13, false }, // just outside on the diagonal (distance 45.25)
        { 90, 90, 14, 14, true },  // just inside (43.84)
        { 70, 69, 35, 0, true },   // the radius comes from the width: 34.5 < 35
        { 69, 70, 34, 0, false },  // 35.0036 > 34.5
    };

    for (const auto& r : rows)
    {
        // A fresh knob for each row, which needs no editor or processor.
        krl::ui::InvisibleKnob knob;
        knob.setSize (r.w, r.h);
        EXPECT_EQ (knob.hitTest (r.x, r.y), r.hit) << r.w << "x" << r.h << " at " << r.x << "," << r.y;
    }
}

TEST (EditorKnobs, ADragOf220PixelsUpOrRightCoversTheWholeRange)
{
    struct Row
    {
        double from;
        float dx, dy;
        double to;
    };
    // 220 pixels span the whole 0..10 range, so 110 up gives 5; up and right raise, down and left
    // lower, so 55 right plus 55 down cancel out and leave 5.
    const Row rows[] = {
        { 0.0, 0.0f, -220.0f, 10.0 },
        { 0.0, 220.0f, 0.0f, 10.0 },
        { 10.0, 0.0f, 220.0f, 0.0 },
        { 10.0, -220.0f, 0.0f, 0.0 },
        { 0.0, 0.0f, -110.0f, 5.0 },
        { 5.0, 55.0f, 55.0f, 5.0 },
    };

    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    for (const auto& row : rows)
    {
        krl::ui::InvisibleKnob knob;
        knob.setRange (0.0, 10.0);
        knob.setSize (90, 90);
        knob.setValue (row.from);

        // Every event shares the mouse-down point and one timestamp, so only the offset from (45,
        // 45) decides the value.
        const juce::Point<float> down (45.0f, 45.0f);
        const auto end = down + juce::Point<float> (row.dx, row.dy);
        const auto now = juce::Time::getCurrentTime();
        const auto event = [&] (juce::Point<float> at, bool dragged)
        {
            return juce::MouseEvent (source, at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob, &knob, now,
                                     down, now, 1, dragged);
        };
        // Down, drag and up are called directly on the knob, in the order JUCE would send them.
        knob.mouseDown (event (down, false));
        knob.mouseDrag (event (end, true));
        knob.mouseUp (event (end, true));
        // The tolerance of 1e-9 expects an exact linear mapping, with no rounding to an interval.
        EXPECT_NEAR (knob.getValue(), row.to, 1e-9) << row.from << " dragged by " << row.dx << "," << row.dy;
    }
}

TEST (EditorWidgets, KnobsAndHotSpotsDrawNothingAndHotSpotsShowAPointingHand)
{
    auto& p = sharedProcessor();
    auto editor = Access::open (p);
    std::vector<juce::Component*> widgets;
    for (auto& knob : Access::knobs (*editor))
        widgets.push_back (&knob);
    widgets.push_back (&Access::cleanSpot (*editor));
    widgets.push_back (&Access::heavySpot (*editor));
    widgets.push_back (&Access::aboutSpot (*editor));

    for (auto* widget : widgets)
    {
        // Each widget is painted into a transparent ARGB image of its own size; a pixel counts as
        // drawn if any of its bits is set, even at zero alpha.
        juce::Image image (juce::Image::ARGB, widget->getWidth(), widget->getHeight(), true);
        juce::Graphics g (image);
        widget->paintEntireComponent (g, true);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        bool blank = true;
        // Both loops stop at the first drawn pixel.
        for (int y = 0; y < image.getHeight() && blank; ++y)
            for (int x = 0; x < image.getWidth() && blank; ++x)
                blank = pixels.getPixelColour (x, y).getARGB() == 0;
        EXPECT_TRUE (blank) << widget->getName();
    }

    // Only the three hot spots must show the pointing hand; the knobs' cursors are not checked.
    for (auto* spot : { &Access::cleanSpot (*editor), &Access::heavySpot (*editor), &Access::aboutSpot (*editor) })
        EXPECT_EQ (spot->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor)) << spot->getName();
}

//==============================================================================
// A mouse over the offscreen editor. JUCE's own dispatch needs a window, so the pointer
// does what it would: it finds the widget under it with the editor's hit tests, tells the
// widgets when it enters, leaves, presses, drags and lets go, and puts its position where
// the editor reads the mouse. A second pointer that does not move the mouse is a second
// finger.
class Pointer
{
public:
    explicit Pointer (KrakelAudioProcessorEditor& e, bool movesTheMouse = true)
        : editor (e)
        , movesMouse (movesTheMouse)
    {
        editor.setVisible (true); // hit tests find only visible components
        // The editor's mouse position is read from this pointer through a lambda that captures
        // this; the destructor puts the real mouse back, so a Pointer must be destroyed before the
        // editor it refers to.
        if (movesMouse)
            Access::mousePosition (editor) = [this]
            { return position; };
    }

    ~Pointer()
    {
        if (movesMouse)
            Access::mousePosition (editor) = [&e = editor]
            { return e.getMouseXYRelative(); };
    }

    // Moves to a point in editor pixels; a held button drags what it pressed.
    void moveTo (juce::Point<int> p)
    {
        position = p;
        // While the button is held, the pressed widget gets every move as a drag, even off its
        // bounds, and hover stays put until release, as with JUCE's mouse capture.
        if (pressed != nullptr)
        {
            pressed->mouseDrag (event (*pressed, true));
            return;
        }
        // With no button held, hover is updated first, so the widget now under the pointer gets
        // its enter before its move.
        updateComponentUnder();
        if (under != nullptr)
            under->mouseMove (event (*under, false));
    }

    void press()
    {
        // Presses whatever is under the pointer; over nothing, only the down point is recorded and
        // no event is sent.
        pressed = under;
        downAt = position;
        if (pressed != nullptr)
            pressed->mouseDown (event (*pressed, false));
    }

    void release()
    {
        // pressed is cleared before mouseUp, so buttonDown keeps the button shown as held during
        // that one call; the release counts as a drag when the pointer moved after the press.
        if (auto* c = std::exchange (pressed, nullptr))
        {
            buttonDown = c;
            c->mouseUp (event (*c, position != downAt));
            buttonDown = nullptr;
        }
        // Hover is recomputed after release, so a widget dragged off gets its exit and the one
        // under the pointer its enter.
        updateComponentUnder();
    }

    void click()
    {
        press();
        release();
    }

private:
    void updateComponentUnder()
    {
        // Outside the editor nothing is under the pointer; inside, getComponentAt uses the
        // widgets' hit tests, so a knob's corner outside its circle does not find the knob.
        auto* now = editor.getLocalBounds().contains (position) ? editor.getComponentAt (position) : nullptr;
        if (now == under)
            return;
        // The old widget gets its exit before the new one gets its enter.
        if (auto* old = std::exchange (under, now))
            old->mouseExit (event (*old, false));
        if (under != nullptr)
            under->mouseEnter (event (*under, false));
    }

    juce::MouseEvent event (juce::Component& c, bool dragged) const
    {
        // The left button shows as held only to the widget that is pressed or being released, so
        // hover moves over other widgets carry no button.
        const bool held = pressed == &c || buttonDown == &c;
        const auto now = juce::Time::getCurrentTime();
        // Both points are converted to the widget's own coordinates; both times are now and the
        // click count is 1, so click timing is not simulated.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                 c.getLocalPoint (&editor, position).toFloat(),
                                 held ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                                 c.getLocalPoint (&editor, downAt).toFloat(), now, 1, dragged);
    }

    KrakelAudioProcessorEditor& editor;
    bool movesMouse;
    // Starts at (-1, -1), outside the editor, so the first move into it is an enter.
    juce::Point<int> position { -1, -1 };
    juce::Point<int> downAt;
    juce::Component* under = nullptr;
    juce::Component* pressed = nullptr;
    // Set only while release sends its mouseUp.
    juce::Component* buttonDown = nullptr;
};

// Counts what the host hears of every parameter.
struct ParameterCounter : juce::AudioProcessorParameter::Listener
{
    // Listens on every parameter; the copied array lets the destructor remove the same listeners.
    explicit ParameterCounter (KrakelAudioProcessor& p)
        : parameters (p.getParameters())
    {
        for (auto* parameter : parameters)
            parameter->addListener (this);
    }
    ~ParameterCounter() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener (this);
    }

    // values counts value changes; gestures counts begins and ends together.
    int values = 0, gestures = 0;
    void parameterValueChanged (int, float) override { ++values; }
    void parameterGestureChanged (int, bool) override { ++gestures; }

    juce::Array<juce::AudioProcessorParameter*> parameters;
};

// Counts what the host hears of "mode".
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    int begins = 0, ends = 0, values = 0;
    void parameterValueChanged (int, float) override { ++values; }
    // The gesture's starting flag picks which counter goes up.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};

TEST (EditorHotSpots, ASwitchSendsOneGestureAndAClickOnTheActiveChannelNone)
{
    auto& p = sharedProcessor();
    // Starts on the clean channel, mode 0.
    setPlain (p, krl::ids::mode, 0.0f);
    auto editor = Access::open (p);
    auto* mode = p.parameters.getParameter (krl::ids::mode);

    GestureCounter counter;
    mode->addListener (&counter);

    // Selecting the channel that is already active sends nothing: no begin, no value and no end.
    Access::selectClean (*editor);
    EXPECT_EQ (counter.begins, 0);
    EXPECT_EQ (counter.values, 0);
    EXPECT_EQ (counter.ends, 0);

    // A switch is exactly one begin, one value change and one end; mode 1 is heavy, and the scene
    // input reports channel 1.
    Access::selectHeavy (*editor);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.values, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_EQ (raw (p, krl::ids::mode), 1.0f);
    EXPECT_EQ (Access::makeSceneInput (*editor, 1.0).activeChannel, 1);

    Access::selectClean (*editor);
    EXPECT_EQ (counter.begins, 2);
    EXPECT_EQ (counter.ends, 2);
    EXPECT_EQ (raw (p, krl::ids::mode), 0.0f);
    EXPECT_EQ (Access::makeSceneInput (*editor, 1.1).activeChannel, 0);

    // The counter is removed before it goes out of scope; mode is then left at 1 for the tests
    // that follow.
    mode->removeListener (&counter);
    setPlain (p, krl::ids::mode, 1.0f);
}

TEST (EditorHotSpots, TheAboutSpotOpensTheLicencePageOnTheMakersSite)
{
    EXPECT_EQ (KrakelAudioProcessorEditor::licencePageUrl().toString (true), "https://www.vantrellzuroz.com/krakel/#license");

    auto editor = Access::open (sharedProcessor());
    // The about spot's tooltip begins with a fixed prefix and ends with the KRAKEL_MAKER_SITE
    // text.
    const auto tip = Access::aboutSpot (*editor).getTooltip();
    EXPECT_TRUE (tip.startsWith ("VANTRELL ZUROZ - ")) << tip;
    EXPECT_TRUE (tip.endsWith (KRAKEL_MAKER_SITE)) << tip;
}

TEST (EditorHotSpots, AClickOnTheAboutSpotAsksOnceForTheLicencePageAndChangesNoParameter)
{
    auto& p = sharedProcessor();
    auto editor = Access::open (p);
    std::vector<juce::String> opened;
    // Replaces the editor's URL opener with a recorder, so the click opens nothing and its
    // requests can be counted.
    Access::openUrl (*editor) = [&opened] (const juce::URL& url)
    { opened.push_back (url.toString (true)); };

    // The counter listens before the click, so any value or gesture that the click sent would be
    // counted.
    ParameterCounter counter (p);
    Pointer pointer (*editor);
    // Moves to the spot's centre in editor pixels, which enters it, then presses and releases
    // there.
    pointer.moveTo (Access::aboutSpot (*editor).getBounds().getCentre());
    pointer.click();

    // Exactly one request: the page must not be asked for on both the press and the release.
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0], KrakelAudioProcessorEditor::licencePageUrl().toString (true));
    EXPECT_EQ (counter.values, 0);
    EXPECT_EQ (counter.gestures, 0);
}

//==============================================================================
TEST (EditorFrameClock, FramesAreGatedAt72PerSecondAndTheStepIsCapped)
{
    auto editor = Access::open (sharedProcessor());
    auto& scene = Access::scene (*editor);
    const double t0 = 5000.0;

    struct Step
    {
        double at;      // seconds after t0
        double advance; // expected scene step; 0 when the refresh is ignored
    };
    // Worked: the first frame advances a nominal 1/60 s. Refreshes 10 ms and 13.5 ms after the
    // last accepted frame are ignored, while 14 ms is accepted, so the gate lies between, in line
    // with 72 a second. The frame at 28.5 ms steps 14.5 ms from the accepted 14 ms, so it covers
    // the skipped refresh, and a one-second gap advances only 0.05.
    const Step steps[] = {
        { 0.0, 1.0 / 60.0 }, // first frame
        { 0.010, 0.0 },      // 10 ms: ignored
        { 0.014, 0.014 },    // 14 ms after the last accepted frame
        { 0.0275, 0.0 },     // 13.5 ms: ignored
        { 0.0285, 0.0145 },  // covers the skipped refresh
        { 1.0285, 0.05 },    // a one-second stall
    };

    for (const auto& step : steps)
    {
        // A knob change is marked pending before each refresh, so an accepted frame clears it to
        // -1 and an ignored one leaves 2.
        Access::lastChangedKnob (*editor) = 2;
        const float before = scene.sceneTime;
        Access::animateFrameAt (*editor, t0 + step.at);
        EXPECT_NEAR (scene.sceneTime - before, step.advance, 2e-6) << "at +" << step.at;
        // An ignored refresh samples nothing: the knob change waits for the next frame.
        EXPECT_EQ (Access::lastChangedKnob (*editor), step.advance > 0.0 ? -1 : 2) << "at +" << step.at;
    }
}

TEST (EditorFrameClock, TheMeterIsSilentUntilBlocksComeAndWhenTheyStop)
{
    auto& p = sharedProcessor();
    auto& engine = p.engine;
    // A processor that has already run: its last level must not show.
    engine.meterSerial.store (41);
    engine.outputRms.store (0.5f);

    auto editor = Access::open (p);
    const double t = 300.0;
    // With no new block since opening, the meter reads -100 dB, its floor.
    EXPECT_EQ (Access::meterLevelDb (*editor, t), -100.0f);

    struct Row
    {
        float rms, db;
    };
    // Worked: rms 0.5 gives 20 log10 0.5 = -6.0206 dB and 1 gives 0; 1e-6 would be -120 dB and,
    // like 0, reads at the -100 floor.
    const Row rows[] = { { 0.0f, -100.0f }, { 0.5f, -6.0206f }, { 1.0f, 0.0f }, { 1.0e-6f, -100.0f } };
    double now = t;
    for (const auto& row : rows)
    {
        now += 0.02;
        engine.outputRms.store (row.rms);
        // Each row bumps the serial, as a processed block would, so the editor takes the new rms.
        engine.meterSerial.fetch_add (1);
        EXPECT_NEAR (Access::meterLevelDb (*editor, now), row.db, 1e-3f) << row.rms;
    }

    engine.outputRms.store (0.5f);
    engine.meterSerial.fetch_add (1);
    // After one block the level holds through 0.19 s and falls to -100 past 0.2 s without another
    // block, both timed from the call that saw the new serial.
    EXPECT_NEAR (Access::meterLevelDb (*editor, now), -6.0206f, 1e-3f);
    EXPECT_NEAR (Access::meterLevelDb (*editor, now + 0.19), -6.0206f, 1e-3f);
    EXPECT_EQ (Access::meterLevelDb (*editor, now + 0.2001), -100.0f);
    EXPECT_EQ (Access::meterLevelDb (*editor, now + 5.0), -100.0f);

    // Resets the shared engine's meter so later tests start from zero.
    engine.meterSerial.store (0);
    engine.outputRms.store (0.0f);
}

// The scene input of each frame, from widgets that a pointer drives, at a picture scale of
// 1 (1536 wide) and of 1 / 1.5 (1024 wide).
TEST (EditorInput, EachFrameReadsTheWidgetsAndTheMouseInPicturePixels)
{
    enum class Act
    {
        move,        // the mouse to `at`
        press,       // the mouse's button
        release,     // the mouse's button
        fingerPress, // a second finger onto `at`, pressing
        fingerLift,  // the second finger off and away
    };
    struct Want
    {
        int dragged, hovered, changed, channel;
        bool cleanHover, cleanDown, heavyHover, heavyDown, makerHover;
    };
    struct Step
    {
        const char* what;
        Act act;
        juce::Point<float> at; // picture pixels
        Want want;
        // After a click a button asks JUCE whether the mouse is still over it, which
        // only a window can tell: its state is not checked then.
        bool spotsKnown = true;
    };

    // Picture-pixel points on the knob centres, the switches, the maker spot and the background;
    // toEditor scales them to editor pixels for each width.
    const juce::Point<float> drive (245.0f, 686.0f), tone (562.0f, 683.0f), output (870.0f, 683.0f);
    const auto clean = krl::ui::cleanSwitchArea.getCentre();
    const auto heavy = krl::ui::heavySwitchArea.getCentre();
    const juce::Point<float> maker (1376.0f, 981.0f), background (300.0f, 150.0f);
    const juce::Point<float> driveCorner (180.0f, 621.0f); // in the knob's bounds, outside its circle
    const juce::Point<float> toneRaised (562.0f, 638.0f);  // 45 picture pixels up
    const juce::Point<float> outside (-30.0f, -30.0f);
    // Each step's want gives the dragged, hovered and changed knob (-1 for none), the active
    // channel and the hover and down flags. Pressing tone makes it dragged and drops its hover,
    // and a finger on output makes 2 the dragged knob until it lifts. Dragging Clean off onto
    // Heavy clears both flags and switches nothing; only a press and release on Heavy sets channel
    // 1.
    const Step steps[] = {
        { "over the background", Act::move, background, { -1, -1, -1, 0, false, false, false, false, false } },
        { "onto drive", Act::move, drive, { -1, 0, -1, 0, false, false, false, false, false } },
        { "into drive's corner", Act::move, driveCorner, { -1, -1, -1, 0, false, false, false, false, false } },
        { "onto tone", Act::move, tone, { -1, 1, -1, 0, false, false, false, false, false } },
        { "press tone", Act::press, tone, { 1, -1, -1, 0, false, false, false, false, false } },
        { "drag tone up", Act::move, toneRaised, { 1, -1, 1, 0, false, false, false, false, false } },
        { "a finger on output", Act::fingerPress, output, { 2, -1, -1, 0, false, false, false, false, false } },
        { "the finger off", Act::fingerLift, output, { 1, -1, -1, 0, false, false, false, false, false } },
        { "release tone", Act::release, toneRaised, { -1, 1, -1, 0, false, false, false, false, false } },
        { "onto Clean", Act::move, clean, { -1, -1, -1, 0, true, false, false, false, false } },
        { "press Clean", Act::press, clean, { -1, -1, -1, 0, true, true, false, false, false } },
        { "drag off onto Heavy", Act::move, heavy, { -1, -1, -1, 0, false, false, false, false, false } },
        { "release over Heavy", Act::release, heavy, { -1, -1, -1, 0, false, false, true, false, false } },
        { "press Heavy", Act::press, heavy, { -1, -1, -1, 0, false, false, true, true, false } },
        { "release Heavy", Act::release, heavy, { -1, -1, -1, 1, false, false, false, false, false }, false },
        { "onto the maker", Act::move, maker, { -1, -1, -1, 1, false, false, false, false, true } },
        { "out of the window", Act::move, outside, { -1, -1, -1, 1, false, false, false, false, false } },
    };

    auto& p = sharedProcessor();
    // The whole sequence runs at 1536 wide (scale 1) and at 1024 wide (scale 2 / 3), each with a
    // fresh editor.
    for (const int width : { 1536, 1024 })
    {
        setPlain (p, krl::ids::tone, 5.0f);
        setPlain (p, krl::ids::mode, 0.0f);
        auto editor = Access::open (p);
        // Integer arithmetic makes 1024 * 2 / 3 = 682 high, where other tests round 1024 / 1.5 up
        // to 683.
        editor->setSize (width, width * 2 / 3);
        const float scale = static_cast<float> (width) / 1536.0f;
        // Rounds to whole editor pixels: tone at (562, 683) becomes (374.67, 455.33) at 2 / 3, so
        // (375, 455).
        const auto toEditor = [scale] (juce::Point<float> picture)
        { return (picture * scale).roundToInt(); };

        // Only mouse moves the editor's mouse position; finger leaves it, so mouseX and mouseY
        // follow the mouse alone.
        Pointer mouse (*editor);
        Pointer finger (*editor, false);
        double now = 100.0;
        juce::Point<float> mouseAt;
        for (const auto& step : steps)
        {
            switch (step.act)
            {
                case Act::move:
                    mouse.moveTo (toEditor (step.at));
                    break;
                case Act::press:
                    mouse.press();
                    break;
                case Act::release:
                    mouse.release();
                    break;
                case Act::fingerPress:
                    finger.moveTo (toEditor (step.at));
                    finger.press();
                    break;
                case Act::fingerLift:
                    finger.release();
                    // The lifted finger moves to (-100, -100), outside the editor, so output gets
                    // its exit.
                    finger.moveTo ({ -100, -100 });
                    break;
            }

            // Each step reads one frame of input, 20 ms after the one before.
            now += 0.02;
            const auto in = Access::makeSceneInput (*editor, now);
            const auto label = juce::String (width) + " wide, " + step.what;
            const auto& want = step.want;
            EXPECT_EQ (in.draggedKnob, want.dragged) << label;
            EXPECT_EQ (in.hoveredKnob, want.hovered) << label;
            EXPECT_EQ (in.changedKnob, want.changed) << label;
            EXPECT_EQ (in.activeChannel, want.channel) << label;
            if (step.spotsKnown)
            {
                EXPECT_EQ (in.cleanHover, want.cleanHover) << label;
                EXPECT_EQ (in.cleanDown, want.cleanDown) << label;
                EXPECT_EQ (in.heavyHover, want.heavyHover) << label;
                EXPECT_EQ (in.heavyDown, want.heavyDown) << label;
                EXPECT_EQ (in.makerHover, want.makerHover) << label;
            }
            // The mouse sits on whole editor pixels: within half of one of the picture.
            if (step.act == Act::move)
                mouseAt = step.at;
            // The allowance is half an editor pixel in picture units, 0.5 at 1536 wide and 0.75 at
            // 1024 wide, plus a little for float rounding; mouseAt keeps the last moved-to point,
            // since presses and releases do not move.
            EXPECT_NEAR (in.mouseX, mouseAt.x, 0.5f / scale + 1e-3f) << label;
            EXPECT_NEAR (in.mouseY, mouseAt.y, 0.5f / scale + 1e-3f) << label;
        }

        // The drag of tone 45 picture pixels up must have left it above its starting value of 5.
        EXPECT_GT (raw (p, krl::ids::tone), 5.0f) << width; // the drag turned tone up
    }
    setPlain (p, krl::ids::tone, 5.0f);
}

//==============================================================================
TEST (EditorRepaint, DirtyAreasAreScaledGrownAndClippedUntilTheShakeMoves)
{
    auto editor = Access::open (sharedProcessor());
    editor->setSize (960, 640);
    auto& scene = Access::scene (*editor);

    // One dirty rectangle in picture pixels in, the editor-pixel areas to repaint out.
    const auto areasFor = [&] (juce::Rectangle<float> pictureArea)
    {
        juce::RectangleList<float> dirty;
        dirty.add (pictureArea);
        return Access::areasToRepaint (*editor, dirty);
    };
    const auto only = [] (const juce::RectangleList<int>& list)
    { return list.getNumRectangles() == 1 ? list.getRectangle (0) : Rect(); };

    // Worked: at 5 / 8 the area maps to x 663.75 to 890 and y 367.5 to 498.75; growing by 2 editor
    // pixels on each side and rounding outward gives 661 to 892 and 365 to 501, that is (661, 365,
    // 231, 136).
    EXPECT_EQ (only (areasFor ({ 1062.0f, 588.0f, 362.0f, 210.0f })), Rect (661, 365, 231, 136)); // meter area at 5/8
    // 1500 * 0.625 = 937.5, grown to 935; what lies beyond 960 across and above 0 is cut off.
    EXPECT_EQ (only (areasFor ({ 1500.0f, -40.0f, 100.0f, 80.0f })), Rect (935, 0, 25, 27));      // clipped to the editor
    EXPECT_EQ (areasFor ({ 1700.0f, 100.0f, 50.0f, 50.0f }).getNumRectangles(), 0);               // wholly outside
    EXPECT_EQ (only (areasFor ({ 0.0f, 0.0f, 1536.0f, 1024.0f })), editor->getLocalBounds());

    // While the shake moves every frame repaints everything, once more when it comes back to rest.
    const std::pair<float, float> shakes[] = { { 3.0f, -2.0f }, { -1.5f, 0.5f }, { 0.0f, 0.0f } };
    // Each frame with a shake, and the one that brings it back to zero, repaints the whole editor
    // whatever area is dirty.
    for (const auto& [x, y] : shakes)
    {
        scene.shakeX = x;
        scene.shakeY = y;
        EXPECT_EQ (only (areasFor ({ 100.0f, 100.0f, 10.0f, 10.0f })), editor->getLocalBounds()) << x << "," << y;
    }
    // Once at rest, the small area again: 100 * 0.625 = 62.5 and 110 * 0.625 = 68.75, grown by 2
    // and rounded outward, give 60 to 71.
    EXPECT_EQ (only (areasFor ({ 100.0f, 100.0f, 10.0f, 10.0f })), Rect (60, 60, 11, 11));
}

//==============================================================================
bool sameSize (const juce::Image& image, int w, int h) { return image.isValid() && image.getWidth() == w && image.getHeight() == h; }

TEST (EditorPaint, TheCachedPictureFollowsThePhysicalSizeAtEachScale)
{
    auto editor = Access::open (sharedProcessor());
    editor->setSize (960, 640);
    // There is no cached background before the first paint.
    EXPECT_FALSE (Access::scaledBackground (*editor).isValid());

    Access::timerCallback (*editor); // before any paint: nothing to build
    EXPECT_FALSE (Access::scaledBackground (*editor).isValid());

    for (const float scale : { 1.0f, 1.25f, 2.0f })
    {
        // The physical size is the logical 960 x 640 times the display scale, rounded: 1.25 gives
        // 1200 x 800 and 2 gives 1920 x 1280.
        const int w = juce::roundToInt (960 * scale), h = juce::roundToInt (640 * scale);
        Access::paint (*editor, scale);
        EXPECT_EQ (Access::physW (*editor), w) << scale;
        EXPECT_EQ (Access::physH (*editor), h) << scale;
        // A paint only records the physical size and starts the timer; it does not build the cache
        // itself.
        EXPECT_FALSE (sameSize (Access::scaledBackground (*editor), w, h)) << scale; // none or stale
        EXPECT_TRUE (Access::timerRunning (*editor)) << scale;

        // The timer builds a cache at the recorded physical size and then stops.
        Access::timerCallback (*editor);
        EXPECT_TRUE (sameSize (Access::scaledBackground (*editor), w, h)) << scale; // fitting
        EXPECT_FALSE (Access::timerRunning (*editor));

        // A JUCE Image copy shares its pixels and == compares that sharing, so equality after the
        // timer shows the cache was kept, not rebuilt.
        const auto fitting = Access::scaledBackground (*editor);
        Access::paint (*editor, scale);
        EXPECT_FALSE (Access::timerRunning (*editor)) << scale;
        Access::timerCallback (*editor);
        EXPECT_TRUE (Access::scaledBackground (*editor) == fitting) << "a fitting cache is kept";
    }

    editor->setSize (1200, 800); // resized restarts the countdown; the cache is stale
    EXPECT_TRUE (Access::timerRunning (*editor));
    Access::paint (*editor, 1.0f);
    Access::timerCallback (*editor);
    EXPECT_TRUE (sameSize (Access::scaledBackground (*editor), 1200, 800));
}

TEST (EditorPaint, AtRestTheBackgroundIsTheHighQualityResizeOneToOne)
{
    auto editor = Access::open (sharedProcessor());
    editor->setSize (960, 640);
    const auto& art = *Access::comicArt (*editor);

    for (const float scale : { 1.0f, 1.25f, 2.0f })
    {
        Access::paint (*editor, scale);
        Access::timerCallback (*editor);
        const auto painted = Access::paint (*editor, scale);
        const int w = painted.getWidth(), h = painted.getHeight();
        // The expected background is the base art resized in one step, with the same high-quality
        // routine, to the physical size of the paint.
        const auto expected = krl::ui::resizeImageHighQuality (art.base, w, h);

        // The scene alone, under the same transform, marks the pixels it covers; all
        // others must be the resized picture exactly.
        juce::Image sceneOnly (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (sceneOnly);
            // scale * 960 / 1536 maps picture pixels to physical ones: 0.625 at scale 1 and 1.25
            // at scale 2.
            g.addTransform (juce::AffineTransform::scale (scale * 960.0f / 1536.0f));
            Access::scene (*editor).draw (g, art);
        }

        const juce::Image::BitmapData a (painted, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (expected, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData s (sceneOnly, juce::Image::BitmapData::readOnly);
        int compared = 0, different = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Pixels that the scene covers are skipped; every other pixel must match the
                // resized picture exactly.
                if (s.getPixelColour (x, y).getAlpha() != 0)
                    continue;
                ++compared;
                if (a.getPixelColour (x, y).getARGB() != b.getPixelColour (x, y).getARGB())
                    ++different;
            }

        EXPECT_EQ (different, 0) << scale;
        // More than half of the pixels must have been compared, so a scene that covered most of
        // the picture could not pass the test by default.
        EXPECT_GT (compared, w * h / 2) << scale;
    }
}

TEST (EditorPaint, WhileStaleTheBasePictureIsDrawnAndTheTimerStarts)
{
    auto editor = Access::open (sharedProcessor());
    editor->setSize (960, 640);
    Access::paint (*editor, 1.0f);
    Access::timerCallback (*editor);
    // The cache fits 960 x 640 from scale 1; at scale 2 it no longer fits, so the timer starts
    // again while the old cache stays until it is rebuilt.
    Access::paint (*editor, 2.0f); // moved to a display of another scale
    EXPECT_TRUE (Access::timerRunning (*editor));
    EXPECT_TRUE (sameSize (Access::scaledBackground (*editor), 960, 640));
}

// Pixels of two images of one size whose colours differ by more than `tolerance` in a channel.
int differingPixels (const juce::Image& a, const juce::Image& b, int tolerance)
{
    // Both images must be the same size: only a's width and height bound the loops.
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);
            const int d = std::max ({ std::abs (ca.getRed() - cb.getRed()), std::abs (ca.getGreen() - cb.getGreen()),
                                      std::abs (ca.getBlue() - cb.getBlue()), std::abs (ca.getAlpha() - cb.getAlpha()) });
            count += d > tolerance ? 1 : 0;
        }
    return count;
}

// The whole picture, overlay included, moves by the scene's shake: a shaken paint is the
// still picture painted shifted by the shake in editor pixels.
TEST (EditorPaint, TheShakeOfASwitchToHeavyMovesThePictureAndTheOverlay)
{
    auto& p = sharedProcessor();
    setPlain (p, krl::ids::mode, 0.0f);
    auto editor = Access::open (p);
    editor->setSize (1024, 683);
    const float pictureScale = 1024.0f / 1536.0f;
    auto& scene = Access::scene (*editor);
    // A fixed seed makes the shake's random offsets the same on every run.
    scene.random.setSeed (2024);

    Access::animateFrameAt (*editor, 50.0);
    // The switch to heavy starts a shake, applied by the next frame 1/60 s later, past the frame
    // gate.
    Access::selectHeavy (*editor);
    Access::animateFrameAt (*editor, 50.0 + 1.0 / 60.0);
    const juce::Point<float> shake (scene.shakeX, scene.shakeY);
    // A shake of more than a pixel on both axes is needed for the comparisons below to tell shaken
    // from still.
    ASSERT_GT (std::abs (shake.x), 1.0f);
    ASSERT_GT (std::abs (shake.y), 1.0f);

    for (const float scale : { 1.0f, 1.5f })
    {
        Access::paint (*editor, scale);
        Access::timerCallback (*editor); // the cached picture at this scale

        const auto shaken = Access::paint (*editor, scale);
        scene.shakeX = scene.shakeY = 0.0f;
        const auto still = Access::paint (*editor, scale);
        // The same paint with an extra offset: the shake in picture pixels times 1024 / 1536 gives
        // editor pixels.
        const auto stillShifted = Access::paint (*editor, scale, shake * pictureScale);
        scene.shakeX = shake.x;
        scene.shakeY = shake.y;

        const int pixels = shaken.getWidth() * shaken.getHeight();
        // Shaken and still-shifted must agree within one level in every channel, while shaken and
        // still must differ by more than 8 in over a tenth of the pixels.
        EXPECT_EQ (differingPixels (shaken, stillShifted, 1), 0) << scale;
        EXPECT_GT (differingPixels (shaken, still, 8), pixels / 10) << scale;
    }
    setPlain (p, krl::ids::mode, 1.0f);
}

//==============================================================================
TEST (EditorArtwork, OpenEditorsShareOnePictureSetThatTheLastOneFrees)
{
    KrakelAudioProcessor first, second;
    auto a = Access::open (first);
    auto b = Access::open (second);
    // Two editors on two processors hold the same art object.
    ASSERT_EQ (Access::comicArt (*a), Access::comicArt (*b));
    // The weak_ptr watches the art without keeping it alive.
    const std::weak_ptr<krl::ui::ComicArt> shared = Access::comicArt (*a);

    a.reset();
    ASSERT_FALSE (shared.expired());
    // Closing one editor must leave the art that the other one still uses.
    EXPECT_TRUE (shared.lock()->base.isValid()); // the other window's pictures stay intact
    b.reset();
    EXPECT_TRUE (shared.expired());

    // The last editor has closed and the art was freed, so a new editor gets a fresh set.
    auto c = Access::open (first);
    EXPECT_TRUE (Access::comicArt (*c)->base.isValid()); // decoded again
}

//==============================================================================
TEST (ComicLookAndFeelTooltip, TheCardSitsBesideThePointerFacingTheMiddle)
{
    krl::ui::ComicLookAndFeel lnf;
    const Rect area (0, 0, 960, 640); // centre (480, 320)
    const juce::String tip ("DRIVE - how hard the amp gets hit");
    // The card's width depends on the font, so it is measured first and used in the expected rows.
    const int w = lnf.getTooltipBounds (tip, { 100, 100 }, area).getWidth();
    ASSERT_GT (w, 26);

    struct Row
    {
        juce::Point<int> pointer;
        Rect expected;
    };
    // Worked, with the area's centre at (480, 320) and a height of 30: a pointer not right of the
    // centre puts the card 22 to its right and one not below it puts the card 8 below, so (480,
    // 320) gives (502, 328); right of the centre, x is the pointer's x - w - 10; below it, y is
    // the pointer's y - 38, so 321 gives 283.
    const Row rows[] = {
        { { 480, 320 }, { 502, 328, w, 30 } },          // on the centre: right and below
        { { 481, 320 }, { 481 - w - 10, 328, w, 30 } }, // strictly right: to the left
        { { 480, 321 }, { 502, 283, w, 30 } },          // strictly below: above
        { { 900, 600 }, { 900 - w - 10, 562, w, 30 } },
        { { 10, 630 }, { 32, 592, w, 30 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (lnf.getTooltipBounds (tip, row.pointer, area), row.expected) << row.pointer.toString();

    // Too wide for the room on its side of the pointer: pushed back inside, over the pointer.
    const juce::String longTip ("VANTRELL ZUROZ - licence, manuals and more at " KRAKEL_MAKER_SITE);
    const int lw = lnf.getTooltipBounds (longTip, { 100, 100 }, area).getWidth();
    ASSERT_GT (lw, 490);
    ASSERT_LT (lw, 960);
    // At x 470, left of the centre, the card goes right, and 470 + 22 + lw passes 960 because lw >
    // 490, so it is pushed back to end at 960; at 490 it goes left, and 490 - lw - 10 is below 0,
    // so it starts at 0.
    EXPECT_EQ (lnf.getTooltipBounds (longTip, { 470, 10 }, area), Rect (960 - lw, 18, lw, 30));
    EXPECT_EQ (lnf.getTooltipBounds (longTip, { 490, 10 }, area), Rect (0, 18, lw, 30));

    // The centre of an odd-sized area is rounded toward zero.
    EXPECT_EQ (lnf.getTooltipBounds (tip, { 480, 320 }, { 0, 0, 961, 641 }).getX(), 502);
    // The area 961 x 641 has its centre at (480, 320), so (481, 321) is strictly below it and the
    // card goes above, at 321 - 38 = 283.
    EXPECT_EQ (lnf.getTooltipBounds (tip, { 481, 321 }, { 0, 0, 961, 641 }).getY(), 283);

    EXPECT_EQ (lnf.getTooltipBounds ({}, { 10, 10 }, area), Rect (32, 18, 26, 30)); // padding alone

    const auto tooWide = lnf.getTooltipBounds (juce::String::repeatedString ("WIDE ", 200), { 10, 10 }, area);
    // A card wider than the area is cut to the area's width and starts at x 0.
    EXPECT_EQ (tooWide, Rect (0, 18, 960, 30));
}

TEST (ComicLookAndFeelTooltip, TheCardIsCreamInAnInkFrame)
{
    krl::ui::ComicLookAndFeel lnf;
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    {
        juce::Graphics g (image);
        lnf.drawTooltip (g, "TONE", 200, 30);
    }
    // The two colours that the card is expected to use.
    const juce::Colour ink (0xff151012), cream (0xfff7e7c9);
    EXPECT_EQ (image.getPixelAt (0, 0), ink);  // corner outside the rounding
    EXPECT_EQ (image.getPixelAt (1, 15), ink); // frame
    EXPECT_EQ (image.getPixelAt (198, 15), ink);
    EXPECT_EQ (image.getPixelAt (6, 15), cream);   // card, left of the text
    EXPECT_EQ (image.getPixelAt (193, 15), cream); // card, right of the text

    int inkInText = 0;
    // Counts ink pixels in the middle 40 x 14 of the card, where centred lettering falls.
    for (int x = 80; x < 120; ++x)
        for (int y = 8; y < 22; ++y)
            inkInText += image.getPixelAt (x, y) == ink ? 1 : 0;
    EXPECT_GT (inkInText, 10); // the lettering, centred
}
} // namespace
