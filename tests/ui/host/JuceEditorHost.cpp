// Opens Krakel's editor the way a host built on JUCE's plug-in hosting classes does: the
// built Krakel.vst3 loaded through juce::VST3PluginFormat, audio running on a thread of
// its own, the editor in a window on an X server (Xvfb in the tests). It watches the
// meter's text while the window opens and fails when it shows anything but what it
// settles on: with default settings that is the output level "+0.0 dB", and a knob
// readout ("TONE 5.0") in the first second means a knob reported a change nobody made.
//
// Usage: juce_editor_host <Krakel.vst3> [opens] [snapshot folder]
// Exit status 0 when every open showed no readout, 1 when one did, 2 when it could not run.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int captureEveryMs = 100;
constexpr int watchMs = 2800;      // the readout of a change holds 1.3 s
constexpr int settledFromMs = 500; // by then the editor has painted and cached its picture
// A pixel counts as changed when a channel moves by more than this; a text differs from
// another in hundreds of such pixels, the picture's own resampling in none.
constexpr int strongChange = 80;
constexpr int changedPixelsAllowed = 20;
// The meter's text box in picture pixels (the picture is 1536 wide).
const juce::Rectangle<float> textBox { 1080.0f, 738.0f, 342.0f, 59.0f };

// Plays silence through the plug-in at the pace of a sound card.
class AudioThread : public juce::Thread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& p)
        : juce::Thread ("audio")
        , plugin (p)
    {
    }

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double next = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            buffer.clear();
            {
                const juce::ScopedLock lock (plugin.getCallbackLock());
                plugin.processBlock (buffer, midi);
            }
            next += blockSize * 1000.0 / sampleRate;
            const double wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait >= 1.0)
                juce::Thread::sleep (static_cast<int> (wait));
        }
    }

private:
    juce::AudioPluginInstance& plugin;
};

// The X server's screen, read back.
class ScreenReader
{
public:
    ScreenReader()
        : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        // JUCE looks up window-manager atoms that a bare X server has never created and
        // stops at the error; creating them first lets windows open without a manager.
        for (const auto* name : { "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_PING", "WM_PROTOCOLS", "WM_TAKE_FOCUS",
                                  "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_MOTIF_WM_HINTS",
                                  "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS", "_NET_WM_ICON", "_NET_WM_NAME" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }

    ~ScreenReader()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    juce::Image grab (juce::Rectangle<int> area) const
    {
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        XSync (display, False);
        auto* x = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                             static_cast<unsigned> (area.getWidth()), static_cast<unsigned> (area.getHeight()),
                             AllPlanes, ZPixmap);
        if (x == nullptr)
            return image;

        const auto channel = [] (unsigned long pixel, unsigned long mask)
        {
            if (mask == 0)
                return (juce::uint8)0;
            int shift = 0;
            while (((mask >> shift) & 1) == 0)
                ++shift;
            const auto max = mask >> shift;
            return (juce::uint8) ((((pixel & mask) >> shift) * 255) / max);
        };
        for (int py = 0; py < area.getHeight(); ++py)
            for (int px = 0; px < area.getWidth(); ++px)
            {
                const auto pixel = XGetPixel (x, px, py);
                image.setPixelAt (px, py, juce::Colour (channel (pixel, x->red_mask), channel (pixel, x->green_mask), channel (pixel, x->blue_mask)));
            }
        XDestroyImage (x);
        return image;
    }

private:
    Display* display;
};

int strongChanges (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = a.getPixelAt (x, y), cb = b.getPixelAt (x, y);
            const int d = std::max ({ std::abs (ca.getRed() - cb.getRed()), std::abs (ca.getGreen() - cb.getGreen()),
                                      std::abs (ca.getBlue() - cb.getBlue()) });
            count += d > strongChange ? 1 : 0;
        }
    return count;
}

class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("Krakel", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setTopLeftPosition (20, 20);
        setVisible (true);
    }
};

void writeSnapshot (const juce::File& folder, const juce::String& name, const juce::Image& image)
{
    if (folder == juce::File())
        return;
    folder.createDirectory();
    auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Opens the editor once and watches the meter's text; true when it showed only the text
// it settled on.
bool watchOneOpening (juce::AudioPluginInstance& plugin, const ScreenReader& screen, int open, const juce::File& snapshots)
{
    auto* editor = plugin.createEditorIfNeeded();
    if (editor == nullptr)
    {
        std::fprintf (stderr, "open %d: the plug-in made no editor\n", open);
        return false;
    }
    auto window = std::make_unique<HostWindow> (editor);
    const double shownAt = juce::Time::getMillisecondCounterHiRes();

    struct Capture
    {
        int atMs;
        juce::Image image;
    };
    std::vector<Capture> captures;
    juce::Rectangle<int> area;
    for (int at = captureEveryMs; at <= watchMs; at += captureEveryMs)
    {
        const auto due = shownAt + at;
        while (juce::Time::getMillisecondCounterHiRes() < due)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (
                juce::jmax (1, static_cast<int> (due - juce::Time::getMillisecondCounterHiRes())));

        const auto bounds = editor->getScreenBounds();
        const float scale = static_cast<float> (bounds.getWidth()) / 1536.0f;
        area = (textBox * scale).getSmallestIntegerContainer() + bounds.getPosition();
        captures.push_back ({ static_cast<int> (juce::Time::getMillisecondCounterHiRes() - shownAt), screen.grab (area) });
    }

    const auto& settled = captures.back().image;
    writeSnapshot (snapshots, "open" + juce::String (open) + "-settled.png", settled);
    bool clean = true;
    for (const auto& c : captures)
    {
        const int changed = strongChanges (c.image, settled);
        const bool counts = c.atMs >= settledFromMs;
        std::printf ("open %d, %4d ms: %4d pixels of the text differ from the settled text%s\n", open, c.atMs, changed,
                     counts ? "" : " (still opening)");
        if (counts && changed > changedPixelsAllowed)
        {
            if (clean)
                writeSnapshot (snapshots, "open" + juce::String (open) + "-" + juce::String (c.atMs) + "ms.png", c.image);
            clean = false;
        }
    }
    std::printf ("open %d: window at %s, text box %s: %s\n", open, editor->getScreenBounds().toString().toRawUTF8(),
                 area.toString().toRawUTF8(), clean ? "no readout" : "A READOUT SHOWED");

    window.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    return clean;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: juce_editor_host <Krakel.vst3> [opens] [snapshot folder]\n");
        return 2;
    }

    ScreenReader screen;
    if (! screen.isOpen())
    {
        std::fprintf (stderr, "no X display\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    const int opens = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 2;
    const auto snapshots = argc > 3 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]) : juce::File();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, argv[1]);
    if (types.isEmpty())
    {
        std::fprintf (stderr, "no plug-in in %s\n", argv[1]);
        return 2;
    }

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", argv[1], error.toRawUTF8());
        return 2;
    }

    plugin->enableAllBuses();
    plugin->prepareToPlay (sampleRate, blockSize);
    AudioThread audio (*plugin);
    audio.startThread (juce::Thread::Priority::high);

    bool clean = true;
    for (int open = 0; open < opens; ++open)
        clean = watchOneOpening (*plugin, screen, open, snapshots) && clean;

    audio.stopThread (2000);
    plugin->releaseResources();
    plugin.reset();
    return clean ? 0 : 1;
}
