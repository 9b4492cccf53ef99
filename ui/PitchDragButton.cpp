/*
 * Keeps a semitone offset shown as the button text; drag, wheel, arrow keys and double-click all
 * change it through setSemitones, which clamps to -12..+12, refreshes the text and calls
 * onPitchChange.
 */
#include "ui/PitchDragButton.h"

namespace tovarine
{

PitchDragButton::PitchDragButton() : juce::TextButton ("Pitch: 0") {}

void PitchDragButton::updateText()
{
    // Only positive values get a sign added: 3 gives "Pitch: +3", 0 gives "Pitch: 0", -2 gives
    // "Pitch: -2".
    const auto text = "Pitch: " + juce::String (semitones >= 1 ? "+" : "") + juce::String (semitones);

    if (getButtonText() != text)
        setButtonText (text);
}

void PitchDragButton::setSemitones (int value, bool reportEvenIfUnchanged)
{
    const int clamped = juce::jlimit (-12, 12, value);
    const bool changed = clamped != semitones;
    semitones = clamped;
    updateText();

    // Drag and wheel report only real changes; keys and double-click report anyway, so pressing up
    // at +12 still calls onPitchChange with 12.
    if ((changed || reportEvenIfUnchanged) && onPitchChange)
        onPitchChange (semitones);
}

void PitchDragButton::mouseDown (const juce::MouseEvent& e)
{
    // The drag is measured from the value at press, so move events never accumulate.
    dragStartSemitones = semitones;
    juce::TextButton::mouseDown (e);
}

void PitchDragButton::mouseDrag (const juce::MouseEvent& e)
{
    const int dy = juce::roundToInt (e.position.y - e.mouseDownPosition.y);
    // Integer division truncates toward zero: 10 px up gives dy -10, -10 / 4 = -2, so 0 becomes
    // +2; 3 px either way changes nothing.
    setSemitones (dragStartSemitones - dy / 4, false);
}

void PitchDragButton::mouseUp (const juce::MouseEvent& e)
{
    juce::TextButton::mouseUp (e);
}

void PitchDragButton::mouseDoubleClick (const juce::MouseEvent&)
{
    setSemitones (0, true);
}

void PitchDragButton::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // The wheel is consumed here so the result list does not scroll under the control.
    if (wheel.deltaY == 0.0f)
        return;

    const float delta = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    // Each wheel event moves exactly one semitone, whatever its size.
    setSemitones (semitones + (delta > 0.0f ? 1 : -1), false);
}

bool PitchDragButton::keyPressed (const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return juce::TextButton::keyPressed (key);

    const int code = key.getKeyCode();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
    {
        setSemitones (semitones + 1, true);
        return true;
    }

    if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
    {
        setSemitones (semitones - 1, true);
        return true;
    }

    return juce::TextButton::keyPressed (key);
}

} // namespace tovarine
