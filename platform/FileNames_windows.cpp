// Windows refuses device names (CON, NUL, COM1...) whatever extension follows, strips trailing
// dots and spaces (so the file would not be found under the name it was written as), refuses a
// few characters that Linux takes, and its classic paths end at 259 characters.
#include "platform/FileNames.h"

namespace tovarine
{

namespace
{

// Long enough for any title the catalogue gives; short enough that the Downloads folder, a
// pack's folder and a name in it stay within the classic path limit.
constexpr int maxNameCharacters = 96;

bool isDeviceName (const juce::String& stem)
{
    static const juce::StringArray devices { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$" };
    const auto upper = stem.trimEnd().toUpperCase();

    if (devices.contains (upper))
        return true;

    // COM1 to COM9 and LPT1 to LPT9, the superscript digits too.
    const auto digit = upper.getLastCharacter();
    return upper.length() == 4 && (upper.startsWith ("COM") || upper.startsWith ("LPT"))
           && ((digit >= '1' && digit <= '9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3);
}

} // namespace

juce::String nameForThisSystem (const juce::String& name)
{
    auto legal = name.removeCharacters ("<>:\"/\\|?*").trimCharactersAtEnd (". ");

    if (legal.length() > maxNameCharacters)
    {
        // Shortened before its extension, as the legal name for every system was.
        const auto dot = legal.lastIndexOfChar ('.');
        const auto extension = dot > 0 && legal.length() - dot <= 16 ? legal.substring (dot) : juce::String();
        legal = legal.substring (0, maxNameCharacters - extension.length()).trimCharactersAtEnd (". ") + extension;
    }

    // The device is named by what comes before the first dot.
    const auto firstDot = legal.indexOfChar ('.');
    const auto stem = firstDot < 0 ? legal : legal.substring (0, firstDot);

    if (isDeviceName (stem))
        legal = stem.trimEnd() + "_" + legal.substring (stem.length());

    return legal.isEmpty() ? juce::String ("_") : legal;
}

} // namespace tovarine
