#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"
#include "ui/ComicArt.h"
#include "ui/ComicLookAndFeel.h"
#include "ui/ComicScene.h"
#include "ui/Widgets.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

// The plug-in window: the comic picture at any width from 720 to 1536 (aspect 3 : 2),
// invisible knobs and hot spots over its painted controls, comic tooltips and the
// animated scene. It reaches the audio side only through the processor's parameter tree,
// the engine's meters and the processor's saved editor width.
class KrakelAudioProcessorEditor : public juce::AudioProcessorEditor
    , private juce::Timer
{
public:
    explicit KrakelAudioProcessorEditor (KrakelAudioProcessor&);
    ~KrakelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Picture width in picture pixels; the editor scales it by width / 1536.
    static constexpr float pictureWidth = 1536.0f;
    static constexpr int minWidth = 720;
    static constexpr int maxWidth = 1536;
    static constexpr int defaultWidth = 960;

    // The page the about hot spot opens in the default browser.
    static juce::URL licencePageUrl();

private:
    void timerCallback() override;

    // One display refresh, read from the clock; the body is animateFrameAt.
    void animateFrame();
    // One display refresh at time `now` (seconds): the frame gate, the scene input, the
    // scene update and the repaint of what changed.
    void animateFrameAt (double now);

    // The output level the scene sees at time `now`: silent until the engine's block
    // counter moves and 0.2 s after it stops.
    float meterLevelDb (double now);
    krl::ui::SceneInput makeSceneInput (double now);
    // Editor areas to repaint for a frame's dirty list (picture pixels): the whole editor
    // when the shake moved since the last full repaint, else each area scaled, grown by 2
    // and clipped to the editor.
    juce::RectangleList<int> areasToRepaint (const juce::RectangleList<float>& dirty);
    // A picture-pixel rectangle as an editor bound: scaled, smallest integer container,
    // grown by 2 on every side.
    juce::Rectangle<int> toEditorBounds (juce::Rectangle<float> pictureArea) const;

    void selectClean();
    void selectHeavy();
    void openLicencePage();
    void noteKnobChanged (int knobIndex);

    KrakelAudioProcessor& processorRef;
    std::shared_ptr<krl::ui::ComicArt> comicArt;
    krl::ui::ComicLookAndFeel lnf;
    std::array<krl::ui::InvisibleKnob, 3> knobs; // drive, tone, output
    krl::ui::HotSpot cleanSpot { "Clean" };
    krl::ui::HotSpot heavySpot { "Heavy" };
    krl::ui::HotSpot aboutSpot { "Vantrell Zuroz" };
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 3> knobAttachments;
    std::unique_ptr<juce::ParameterAttachment> modeAttachment;
    juce::TooltipWindow tooltipWindow;
    std::atomic<float>* modeValue = nullptr;
    krl::ui::ComicScene scene;
    int lastChangedKnob = -1;
    juce::Image scaledBackground;
    int physW = 0;
    int physH = 0;
    float pictureScale = 1.0f;
    bool ready = false;
    double lastFrameTime = 0.0;
    int lastMeterSerial = 0;
    double serialChangedAt = 0.0;
    float lastShakeX = 0.0f;
    float lastShakeY = 0.0f;
    // Where the mouse is, in editor pixels (outside the editor when it is elsewhere), and
    // how a web page is opened; tests put a pointer and a recorder of their own here.
    std::function<juce::Point<int>()> mousePosition;
    std::function<void (const juce::URL&)> openUrl;
    juce::VBlankAttachment vblank; // last: destroyed first, so no frame reaches a half-destroyed editor

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KrakelAudioProcessorEditor)
};
