/*
 * Extends a text button so that, once fileProvider is set, a left-button move of dragThreshold
 * pixels becomes a native file drag of the provider's file or of a DragDelivery's substitute, with
 * progress reported through onStatus. mouseDown clears dragStarted, mouseDrag sets it once and
 * returns the button to its normal state, and mouseUp resets the state again, so a press that
 * became a drag never ends as a click. hitTestFilter and drawsNothing let the same class act as an
 * invisible drag surface laid over a row.
 */
#include "ui/DownloadDragButton.h"

#include "design/TovarineLookAndFeel.h"

namespace tovarine
{

namespace
{
// An empty path is rejected before touching the disk; with foldersToo any existing entry passes,
// otherwise only a regular file.
bool isDraggableFile (const juce::File& file, bool foldersToo)
{
    return file.getFullPathName().isNotEmpty() && (foldersToo ? file.exists() : file.existsAsFile());
}
} // namespace

juce::String DownloadDragButton::tooltipForFile() const
{
    // An unset callback and an empty answer both fall back to the default text.
    const auto text = dragTooltip != nullptr ? dragTooltip() : juce::String();
    return text.isNotEmpty() ? text : juce::String ("Drag and drop to DAW");
}

void DownloadDragButton::mouseEnter (const juce::MouseEvent& e)
{
    // The drag tooltip and cursor are set only when the file is on disk at the moment the pointer
    // enters.
    if (fileProvider && isDraggableFile (fileProvider(), dragsFolders))
    {
        setTooltip (tooltipForFile());
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    }

    juce::TextButton::mouseEnter (e);

    // The parent repaints on both entry and exit, so whatever it draws from this button's hover
    // state stays current.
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
    // Each press starts as a possible click.
    dragStarted = false;
    juce::TextButton::mouseDown (e);
}

void DownloadDragButton::mouseDrag (const juce::MouseEvent& e)
{
    // Without a file provider this behaves as a plain text button.
    if (! fileProvider)
    {
        juce::TextButton::mouseDrag (e);
        return;
    }

    // Only one drag per press, and only with the left button.
    if (dragStarted || ! e.mods.isLeftButtonDown())
        return;

    // The distance is rounded first: 5.4 px rounds to 5 and waits, 5.5 px rounds to 6 and starts
    // the drag.
    if (juce::roundToInt (e.getDistanceFromDragStart()) < dragThreshold)
        return;

    // From here on this press is a drag, never a click.
    dragStarted = true;
    // Leaving the down state here means the later release cannot fire a click.
    setState (juce::Button::buttonNormal);

    const auto file = fileProvider();

    // dragStarted stays set, so after this hint further moves in the same press do nothing.
    if (! isDraggableFile (file, dragsFolders))
    {
        if (onStatus)
            onStatus ("Click to download first, then drag into your DAW. Dragging does not spend credits.");
        return;
    }

    auto delivery = deliveryProvider != nullptr ? deliveryProvider (e.mods) : DragDelivery();

    // A delivery without a file is dropped whole, including its whenDropped and status texts, so
    // the plain file goes with the default messages.
    if (delivery.file == juce::File())
        delivery = {};

    if (onDragStarted)
        onDragStarted();

    const auto carried = delivery.file != juce::File() ? delivery.file : file;
    const auto image = createDragImage (carried);
    // onFinished and the code after the drag call both check safeThis, so neither touches a
    // deleted button.
    juce::Component::SafePointer<DownloadDragButton> safeThis (this);

    const auto onFinished = [safeThis, finishedStatus = delivery.finishedStatus] (bool accepted)
    {
        if (safeThis == nullptr || ! safeThis->onStatus)
            return;

        if (finishedStatus != nullptr)
            safeThis->onStatus (finishedStatus (accepted));
        else
            safeThis->onStatus (accepted ? "Drop accepted by destination. Original file kept in Downloads/Tovarine Sounds."
                                         : "Drag cancelled. Your file is ready to drag again; no credits spent.");
    };

    // The overload with a drop callback is used only when the delivery supplies one.
    const bool started = delivery.whenDropped != nullptr
                             ? beginNativeFileDrag (carried, image, *this, onFinished, delivery.whenDropped)
                             : beginNativeFileDrag (carried, image, *this, onFinished);

    // Checked again because the button may be gone once the drag call returns.
    if (safeThis == nullptr || ! onStatus)
        return;

    // The default started message names the plain file, even when a delivery's file is the one
    // carried.
    if (! started)
        onStatus ("Could not start dragging. Click to reveal the file in " + fileManagerName() + " and drag it from there.");
    else if (delivery.startedStatus.isNotEmpty())
        onStatus (delivery.startedStatus);
    else
        onStatus ("Dragging " + file.getFileName() + " - drop onto a DAW audio track or " + fileManagerName() + " folder.");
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
    // The filter, when set, replaces the base hit test entirely, letting the owner shape the area
    // that takes mouse events.
    if (hitTestFilter)
        return hitTestFilter (x, y);

    return juce::TextButton::hitTest (x, y);
}

void DownloadDragButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // With drawsNothing the button is invisible yet still receives mouse events.
    if (! drawsNothing)
        juce::TextButton::paintButton (g, highlighted, down);
}

juce::Image DownloadDragButton::createDragImage (const juce::File& file)
{
    // Transparent 300 x 60 image; the card is inset 1 px so its 1.5 px border is not clipped at
    // the edges.
    juce::Image image (juce::Image::ARGB, 300, 60, true);
    juce::Graphics g (image);
    auto* look = dynamic_cast<TovarineLookAndFeel*> (&getLookAndFeel());

    const juce::Rectangle<float> card (1.0f, 1.0f, 298.0f, 58.0f);
    g.setColour (design::surface.withAlpha ((juce::uint8) 0xf5));
    g.fillRoundedRectangle (card, 8.0f);

    g.setColour (design::accent);
    g.drawRoundedRectangle (card, 8.0f, 1.5f);
    // A small outlined page with two lines across it, drawn in the accent colour left of the text.
    g.drawRoundedRectangle (12.0f, 15.0f, 22.0f, 28.0f, 3.0f, 1.5f);
    g.drawLine (17.0f, 24.0f, 29.0f, 24.0f, 1.5f);
    g.drawLine (17.0f, 30.0f, 29.0f, 30.0f, 1.5f);

    g.setColour (design::white);
    // Falls back to a plain 13 px font when the look-and-feel is not Tovarine's.
    g.setFont (look != nullptr ? look->font (13.0f, true) : juce::Font (13.0f));
    // Text starts at x 44, right of the icon, and its 244 px width ends 12 px short of the card's
    // right edge.
    g.drawText (file.getFileName(), 44, 9, 244, 22, juce::Justification::centredLeft, true);

    g.setColour (design::grey2);
    g.setFont (look != nullptr ? look->font (12.0f, false) : juce::Font (12.0f));
    g.drawText ("Drop into DAW or folder", 44, 31, 244, 20, juce::Justification::centredLeft, true);

    return image;
}

} // namespace tovarine
