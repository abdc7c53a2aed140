/*
 * Builds the editor's fonts from a typeface name, height and bold flag, and checks whether a
 * family is installed.
 */
#include "ui/ComicFont.h"

namespace krl::ui
{
juce::Font makeFont (const juce::String& typefaceName, float height, bool bold)
{
    const auto style = bold ? juce::Font::bold : juce::Font::plain;
    if (typefaceName.isEmpty())
        return juce::Font (height, style);
    return juce::Font (typefaceName, height, style);
}

bool isTypefaceInstalled (const juce::String& familyName)
{
    // The false asks for a case-sensitive match against JUCE's list of typeface names.
    return juce::Font::findAllTypefaceNames().contains (familyName, false);
}
} // namespace krl::ui
