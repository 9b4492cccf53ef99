#include "ui/DownloadDragButton.h"

#include "design/TovarineLookAndFeel.h"
#include "platform/NativeFileDrag.h"

namespace tovarine
{

namespace
{
bool isDraggableFile (const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && file.existsAsFile();
}
} // namespace

void DownloadDragButton::mouseEnter (const juce::MouseEvent& e)
{
    if (fileProvider && isDraggableFile (fileProvider()))
    {
        setTooltip ("Drag and drop to DAW");
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    }

    juce::TextButton::mouseEnter (e);

    if (auto* parent = getParentComponent())
        parent->repaint();
}

void DownloadDragButton::mouseExit (const juce::MouseEvent& e)
{
    juce::TextButton::mouseExit (e);

    if (auto* parent = getParentComponent())
        parent->repaint();
}

void DownloadDragButton::mouseDown (const juce::MouseEvent& e)
{
    dragStarted = false;
    juce::TextButton::mouseDown (e);
}

void DownloadDragButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! fileProvider)
    {
        juce::TextButton::mouseDrag (e);
        return;
    }

    if (dragStarted || ! e.mods.isLeftButtonDown())
        return;

    if (juce::roundToInt (e.getDistanceFromDragStart()) < dragThreshold)
        return;

    // From here on this press is a drag, never a click.
    dragStarted = true;
    setState (juce::Button::buttonNormal);

    const auto file = fileProvider();

    if (! isDraggableFile (file))
    {
        if (onStatus)
            onStatus ("Click to download first, then drag into your DAW. Dragging does not spend credits.");
        return;
    }

    if (onDragStarted)
        onDragStarted();

    const auto image = createDragImage (file);
    juce::Component::SafePointer<DownloadDragButton> safeThis (this);

    const bool started = beginNativeFileDrag (file, image, *this, [safeThis] (bool accepted)
    {
        if (safeThis != nullptr && safeThis->onStatus)
            safeThis->onStatus (accepted ? "Drop accepted by destination. Original file kept in Downloads/Tovarine Sounds."
                                         : "Drag cancelled. Your file is ready to drag again; no credits spent.");
    });

    if (safeThis != nullptr && onStatus)
        onStatus (started ? "Dragging " + file.getFileName() + " - drop onto a DAW audio track or " + fileManagerName() + " folder."
                          : "Could not start dragging. Click to reveal the file in " + fileManagerName() + " and drag it from there.");
}

void DownloadDragButton::mouseUp (const juce::MouseEvent& e)
{
    // The release that ends a drag must not count as a click.
    if (dragStarted)
        setState (juce::Button::buttonNormal);

    juce::TextButton::mouseUp (e);
}

bool DownloadDragButton::hitTest (int x, int y)
{
    if (hitTestFilter)
        return hitTestFilter (x, y);

    return juce::TextButton::hitTest (x, y);
}

void DownloadDragButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (! drawsNothing)
        juce::TextButton::paintButton (g, highlighted, down);
}

juce::Image DownloadDragButton::createDragImage (const juce::File& file)
{
    juce::Image image (juce::Image::ARGB, 300, 60, true);
    juce::Graphics g (image);
    auto* look = dynamic_cast<TovarineLookAndFeel*> (&getLookAndFeel());

    const juce::Rectangle<float> card (1.0f, 1.0f, 298.0f, 58.0f);
    g.setColour (design::surface.withAlpha ((juce::uint8) 0xf5));
    g.fillRoundedRectangle (card, 8.0f);

    g.setColour (design::accent);
    g.drawRoundedRectangle (card, 8.0f, 1.5f);
    g.drawRoundedRectangle (12.0f, 15.0f, 22.0f, 28.0f, 3.0f, 1.5f);
    g.drawLine (17.0f, 24.0f, 29.0f, 24.0f, 1.5f);
    g.drawLine (17.0f, 30.0f, 29.0f, 30.0f, 1.5f);

    g.setColour (design::white);
    g.setFont (look != nullptr ? look->font (13.0f, true) : juce::Font (13.0f));
    g.drawText (file.getFileName(), 44, 9, 244, 22, juce::Justification::centredLeft, true);

    g.setColour (design::grey2);
    g.setFont (look != nullptr ? look->font (12.0f, false) : juce::Font (12.0f));
    g.drawText ("Drop into DAW or folder", 44, 31, 244, 20, juce::Justification::centredLeft, true);

    return image;
}

} // namespace tovarine
