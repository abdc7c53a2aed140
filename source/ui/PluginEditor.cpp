/*
 * Builds the plug-in window: invisible knobs and hot spots are placed over a picture scaled by
 * width / pictureWidth, the background is resampled on a timer, and a scene is animated on each
 * display refresh. The constructor binds the knobs to their parameters through slider attachments,
 * binds the mode through a ParameterAttachment, and sizes the window from the processor's saved
 * width. resized recomputes pictureScale, places every child through toEditorBounds and restarts
 * the rebuild timer. paint draws the cached background, or the base image scaled on the fly, while
 * timerCallback builds the cache at the physical size paint recorded. animateFrameAt turns knob,
 * button, mouse and meter state into a SceneInput, updates the scene and repaints only what
 * changed.
 */
#include "ui/PluginEditor.h"

#include <cmath>

namespace
{
// One knob's parameter id, accessible title and tooltip; knobs[i] is also placed by
// krl::ui::knobLayout[i].
struct KnobRow
{
    const char* parameterId;
    const char* title;
    const char* tooltip;
};

// Index i is the position in knobs and knobAttachments.
constexpr std::array<KnobRow, 3> knobRows { {
    { krl::ids::drive, "Drive", "DRIVE - how hard the amp gets hit" },
    { krl::ids::tone, "Tone", "TONE - darker / brighter" },
    { krl::ids::volume, "Output", "OUTPUT - volume (double-click: 0 dB)" },
} };

constexpr const char* cleanTip = "CLEAN - glassy, open, a little hair";
constexpr const char* heavyTip = "HEAVY - tight modern high gain";
// The maker-site macro is joined to the literal at compile time.
constexpr const char* aboutTip = "VANTRELL ZUROZ - licence and more at " KRAKEL_MAKER_SITE;

// Hot spots in picture pixels; the switch spots lie on the scene's switch areas.
const juce::Rectangle<float> aboutSpotArea { 1250.0f, 960.0f, 252.0f, 42.0f };

constexpr float knobMargin = 14.0f; // picture pixels around a knob's radius
constexpr int boundsGrowth = 2;     // editor pixels around every child bound and dirty area
// Delay before the high-quality background is rebuilt; because each resize restarts it, the
// rebuild waits until resizing pauses this long.
constexpr int rebuildDelayMs = 150;
// Frames closer together than this are skipped, which caps scene updates at 72 per second.
constexpr double shortestFrame = 1.0 / 72.0;
constexpr double firstFrameStep = 1.0 / 60.0; // assumed before the first frame
// Longest step handed to the scene: a 0.3 s stall advances the animation by only 0.05 s.
constexpr double longestStep = 0.05;
// A meter whose counter has not moved for this long reads as silent.
constexpr double meterStaleSeconds = 0.2;
// Floor of meterLevelDb: an rms of 1e-6 gives -120 dB and is clamped to -100.
constexpr float silentDb = -100.0f;
// Width over height; with the width limits the editor ranges from 720×480 to 1536×1024.
constexpr double aspectRatio = 1.5;
constexpr int tooltipDelayMs = 900;
} // namespace

KrakelAudioProcessorEditor::KrakelAudioProcessorEditor (KrakelAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processorRef (p)
    , comicArt (krl::ui::getSharedComicArt())
    , tooltipWindow (this, tooltipDelayMs)
    // The meter reads silent until the counter moves: count from where the engine is now,
    // or an editor opened on a running processor would show a stale level.
    , lastMeterSerial (p.engine.meterSerial.load())
    , mousePosition ([this]
                     { return getMouseXYRelative(); })
    , openUrl ([] (const juce::URL& url)
               { url.launchInDefaultBrowser(); })
    , vblank (this, [this]
              { animateFrame(); })
{
    // Opaque because paint fills every pixel black first, so nothing behind the editor has to be
    // drawn.
    setOpaque (true);
    // Cleared again in the destructor, before lnf is destroyed.
    setLookAndFeel (&lnf);

    auto& parameters = processorRef.parameters;

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& row = knobRows[i];
        auto& knob = knobs[i];

        addAndMakeVisible (knob);
        // The attachment keeps knob and parameter in step in both directions for the editor's
        // lifetime.
        knobAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, row.parameterId, knob);

        // A host may build the window on a thread that JUCE does not take for its message
        // thread (a VST3 host on Linux does, before it attaches the view). The attachment
        // then hands the knob the parameter's value later, from the message queue, and the
        // knob would report the step from its own default as a change. Given the value
        // now, the late update finds nothing to change.
        auto* parameter = parameters.getParameter (row.parameterId);
        knob.setValue (parameter->convertFrom0to1 (parameter->getValue()), juce::dontSendNotification);
        // Alt plus double-click returns the knob to the parameter's default, converted from 0..1
        // into the knob's range.
        knob.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()), juce::ModifierKeys::altModifier);
        knob.setTitle (row.title);
        knob.setTooltip (row.tooltip);
        // Records which knob moved; makeSceneInput hands it to the scene once and then clears it.
        knob.onValueChange = [this, index = static_cast<int> (i)]
        { noteKnobChanged (index); };
    }

    // The change callback is empty: the editor only writes the mode through this attachment and
    // reads it by polling modeValue on each frame.
    modeAttachment = std::make_unique<juce::ParameterAttachment> (
        *parameters.getParameter (krl::ids::mode), [] (float) {}, nullptr);
    // Raw value of the mode parameter; makeSceneInput treats anything above 0.5 as channel 1,
    // which selectHeavy sets.
    modeValue = parameters.getRawParameterValue (krl::ids::mode);

    cleanSpot.onClick = [this]
    { selectClean(); };
    heavySpot.onClick = [this]
    { selectHeavy(); };
    cleanSpot.setTooltip (cleanTip);
    heavySpot.setTooltip (heavyTip);
    aboutSpot.onClick = [this]
    { openLicencePage(); };
    aboutSpot.setTooltip (aboutTip);

    addAndMakeVisible (cleanSpot);
    addAndMakeVisible (heavySpot);
    addAndMakeVisible (aboutSpot);

    // noEditorWidth means no width was saved, so 960 is used. The result is clamped, e.g. 2000
    // becomes 1536 and 500 becomes 720.
    int w = processorRef.editorWidth.load();
    if (w == KrakelAudioProcessor::noEditorWidth)
        w = defaultWidth;
    w = w < minWidth ? minWidth : std::min (w, maxWidth);

    setResizable (true, true);
    // Height limits follow the 3 : 2 ratio: 480 and 1024.
    setResizeLimits (minWidth, minWidth * 2 / 3, maxWidth, maxWidth * 2 / 3);
    getConstrainer()->setFixedAspectRatio (aspectRatio);
    // Height from width, e.g. 960 gives 640; resized runs from here while ready is still false.
    setSize (w, juce::roundToInt (w / aspectRatio));

    // From here on, resized stores each new width in the processor.
    ready = true;
}

KrakelAudioProcessorEditor::~KrakelAudioProcessorEditor()
{
    // The rebuild timer stops before the members it touches are torn down.
    stopTimer();
    setLookAndFeel (nullptr);
}

juce::URL KrakelAudioProcessorEditor::licencePageUrl()
{
    return juce::URL (juce::String ("https://") + KRAKEL_MAKER_SITE + "/krakel/#license");
}

// Each switch writes the mode as one complete gesture (begin, set, end), so the host sees a single
// change; 0 is Clean and 1 is Heavy.
void KrakelAudioProcessorEditor::selectClean() { modeAttachment->setValueAsCompleteGesture (0.0f); }
void KrakelAudioProcessorEditor::selectHeavy() { modeAttachment->setValueAsCompleteGesture (1.0f); }
void KrakelAudioProcessorEditor::openLicencePage() { openUrl (licencePageUrl()); }
void KrakelAudioProcessorEditor::noteKnobChanged (int knobIndex) { lastChangedKnob = knobIndex; }

juce::Rectangle<int> KrakelAudioProcessorEditor::toEditorBounds (juce::Rectangle<float> area) const
{
    // At width 960 the scale is 0.625, so aboutSpotArea (1250, 960, 252×42) becomes (781.25, 600,
    // 157.5×26.25). Its smallest integer container is (781, 600, 158×27), with the right edge
    // 938.75 → 939 and the bottom 626.25 → 627, and growing it by 2 gives (779, 598, 162×31).
    const juce::Rectangle<float> scaled (area.getX() * pictureScale, area.getY() * pictureScale,
                                         area.getWidth() * pictureScale, area.getHeight() * pictureScale);
    return scaled.getSmallestIntegerContainer().expanded (boundsGrowth);
}

void KrakelAudioProcessorEditor::resized()
{
    // Set before anything is placed: child bounds, the paint transform and the mouse conversion in
    // makeSceneInput all use it.
    pictureScale = static_cast<float> (getWidth()) / pictureWidth;

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& k = krl::ui::knobLayout[i];
        // A square around the knob's radius plus margin; InvisibleKnob's hitTest answers only
        // inside the circle inscribed in it.
        const float m = k.radius + knobMargin;
        knobs[i].setBounds (toEditorBounds ({ k.centreX - m, k.centreY - m, 2.0f * m, 2.0f * m }));
    }

    cleanSpot.setBounds (toEditorBounds (krl::ui::cleanSwitchArea));
    heavySpot.setBounds (toEditorBounds (krl::ui::heavySwitchArea));
    aboutSpot.setBounds (toEditorBounds (aboutSpotArea));

    // The constructor's own sizing runs before `ready`: opening the window never changes
    // the saved state. The width goes to the processor's atomic, never straight into the
    // tree, which a host may be saving on another thread.
    if (ready)
        processorRef.editorWidth.store (getWidth());

    // Until the timer fires, paint draws the base image scaled on the fly.
    startTimer (rebuildDelayMs);
    repaint();
}

void KrakelAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Black fills the strip that the shake offset uncovers when it shifts the picture.
    g.fillAll (juce::Colour (0xff000000));

    // The shake offset is in picture pixels and moves the background and the scene together.
    const float offX = pictureScale * scene.shakeX;
    const float offY = pictureScale * scene.shakeY;

    // physW and physH are the editor's size in device pixels, e.g. 960 wide at factor 2 gives
    // 1920; timerCallback builds the background at exactly this size.
    const float factor = g.getInternalContext().getPhysicalPixelScaleFactor();
    physW = juce::roundToInt (static_cast<float> (getWidth()) * factor);
    physH = juce::roundToInt (static_cast<float> (getHeight()) * factor);

    const juce::Rectangle<float> destination (offX, offY, static_cast<float> (getWidth()), static_cast<float> (getHeight()));

    // The cache is used only on an exact size match, so any change of width or display scale falls
    // back to the path below.
    if (scaledBackground.getWidth() == physW && scaledBackground.getHeight() == physH)
    {
        g.drawImage (scaledBackground, destination, juce::RectanglePlacement::stretchToFit);
    }
    else
    {
        if (comicArt->base.isValid())
        {
            g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
            g.drawImage (comicArt->base, destination, juce::RectanglePlacement::stretchToFit);
        }

        // Schedules a rebuild when none is pending, e.g. when only the physical scale factor
        // changed.
        if (! isTimerRunning())
            startTimer (rebuildDelayMs);
    }

    // From here on the scene draws in picture pixels: they are scaled by pictureScale and shifted
    // by the shake offset.
    g.addTransform (juce::AffineTransform (pictureScale, 0.0f, offX, 0.0f, pictureScale, offY));
    scene.draw (g, *comicArt);
}

void KrakelAudioProcessorEditor::timerCallback()
{
    // One-shot: only resized and paint start it again.
    stopTimer();

    // No paint has run yet, so there is no target size.
    if (physW < 1)
        return;
    // Already built for this size, e.g. after resizing back to the same width.
    if (scaledBackground.isValid() && scaledBackground.getWidth() == physW && scaledBackground.getHeight() == physH)
        return;

    scaledBackground = krl::ui::resizeImageHighQuality (comicArt->base, physW, physH);
    repaint();
}

void KrakelAudioProcessorEditor::animateFrame()
{
    animateFrameAt (juce::Time::getMillisecondCounterHiRes() * 0.001);
}

void KrakelAudioProcessorEditor::animateFrameAt (double now)
{
    // Zero means no frame has run, so the first frame is treated as one 60 Hz step after a
    // previous one and passes the gate.
    if (lastFrameTime == 0.0)
        lastFrameTime = now - firstFrameStep;

    const double dt = now - lastFrameTime;
    // A skipped refresh leaves lastFrameTime alone, so time accumulates until the gap reaches 1/72
    // s.
    if (dt < shortestFrame)
        return;

    lastFrameTime = now;

    const auto input = makeSceneInput (now);
    juce::RectangleList<float> dirty;
    // The scene adds the areas it changed, in picture pixels, to dirty.
    scene.update (input, static_cast<float> (std::min (dt, longestStep)), dirty);

    for (const auto& area : areasToRepaint (dirty))
        repaint (area);
}

float KrakelAudioProcessorEditor::meterLevelDb (double now)
{
    // A changed counter means the engine has updated its meter; the time at which the change is
    // first seen is kept.
    const int serial = processorRef.engine.meterSerial.load();
    if (serial != lastMeterSerial)
    {
        lastMeterSerial = serial;
        serialChangedAt = now;
    }

    const float rms = processorRef.engine.outputRms.load();
    // A level counts only within 0.2 s of the last counter change, so a stopped engine reads
    // silent instead of its last rms. An rms of 0.1 gives -20 dB, and an rms of 0 skips the log of
    // zero.
    if (now - serialChangedAt < meterStaleSeconds && rms > 0.0f)
        return std::max (20.0f * std::log10 (rms), silentDb);
    return silentDb;
}

krl::ui::SceneInput KrakelAudioProcessorEditor::makeSceneInput (double now)
{
    krl::ui::SceneInput in;

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const double value = knobs[i].getValue();
        // knobPos is the position along the knob's travel (0..1) and knobValue the value in
        // parameter units.
        in.knobPos[i] = static_cast<float> (knobs[i].valueToProportionOfLength (value));
        in.knobValue[i] = static_cast<float> (value);
    }

    in.activeChannel = modeValue->load() > 0.5f ? 1 : 0;
    in.levelDb = meterLevelDb (now);

    const auto mouse = mousePosition();
    // Mouse in picture pixels: at scale 0.625, editor x 500 is picture x 800.
    in.mouseX = static_cast<float> (mouse.x) / pictureScale;
    in.mouseY = static_cast<float> (mouse.y) / pictureScale;
    // true counts the children, so hovering over a knob or hot spot still counts as over the
    // editor.
    in.mouseOver = isMouseOver (true);

    // When several knobs are pressed, the highest index wins; a pressed knob is never reported as
    // hovered below.
    for (int i = 0; i < 3; ++i)
        if (knobs[static_cast<size_t> (i)].isPressed())
            in.draggedKnob = i;

    for (int i = 0; i < 3; ++i)
    {
        const auto& knob = knobs[static_cast<size_t> (i)];
        if (! knob.isPressed() && knob.isHovered())
            in.hoveredKnob = i;
    }

    // Consumed once per frame; a change made during skipped refreshes survives until the next
    // handled frame.
    in.changedKnob = lastChangedKnob;
    lastChangedKnob = -1;

    // Any state other than normal, over or down, counts as hover.
    in.cleanHover = cleanSpot.getState() != juce::Button::buttonNormal;
    in.heavyHover = heavySpot.getState() != juce::Button::buttonNormal;
    in.cleanDown = cleanSpot.getState() == juce::Button::buttonDown;
    in.heavyDown = heavySpot.getState() == juce::Button::buttonDown;
    in.makerHover = aboutSpot.getState() != juce::Button::buttonNormal;
    return in;
}

juce::RectangleList<int> KrakelAudioProcessorEditor::areasToRepaint (const juce::RectangleList<float>& dirty)
{
    juce::RectangleList<int> areas;

    // Dirty areas carry no shake: they are only used while the shake stands still.
    if (scene.shakeX != lastShakeX || scene.shakeY != lastShakeY)
    {
        lastShakeX = scene.shakeX;
        lastShakeY = scene.shakeY;
        areas.add (getLocalBounds());
        return areas;
    }

    for (const auto& area : dirty)
    {
        // Areas that fall wholly outside the editor clip to empty and are dropped;
        // addWithoutMerging keeps each area as its own rectangle.
        const auto clipped = toEditorBounds (area).getIntersection (getLocalBounds());
        if (! clipped.isEmpty())
            areas.addWithoutMerging (clipped);
    }
    return areas;
}
