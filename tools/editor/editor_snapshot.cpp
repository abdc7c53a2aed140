// Writes the editor as a user sees it while playing to PNG files, offscreen (no display
// needed): editor-720.png, editor-960.png and editor-1536.png.
//   editor_snapshot                  ->  the build tree's editor-snapshots folder
//   editor_snapshot <output folder>  ->  that folder (tools/reports refreshes the README's)
// The pictures are the same on every run of the same build.
#include "EditorSnapshot.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc > 2)
    {
        std::cerr << "usage: editor_snapshot [output folder]\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = argc == 2 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                  : juce::File (KRAKEL_SNAPSHOT_DIR);
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    for (const int width : { 720, 960, 1536 })
    {
        const auto image = editor_snapshot::render (width);
        const auto file = folder.getChildFile ("editor-" + juce::String (width) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "wrote " << file.getFullPathName() << "\n";
    }
    return 0;
}
