#pragma once

#include <juce_graphics/juce_graphics.h>

namespace krl::ui
{
// The one place that builds fonts for the editor. JUCE 8 describes a font with
// juce::FontOptions (typeface name, height, style); JUCE 7 has no such type, so this
// builds the same font from a typeface name ("" for the default sans-serif), a height in
// pixels and a bold flag.
juce::Font makeFont (const juce::String& typefaceName, float height, bool bold);

// True when the system has a typeface of exactly this family name (JUCE's font list).
bool isTypefaceInstalled (const juce::String& familyName);
} // namespace krl::ui
