/*
 * Builds one search-result row for a sound or a pack: preview button, artwork, title, subtitle,
 * publisher link, waveform, duration/key/tempo columns and download controls, each wired to
 * callbacks from the owner. refreshDownloadTooltip checks the local files to set fileReady and the
 * pack flags, which decide whether the full-row dragHandle is shown, what tooltips say and which
 * glyph drawDownloadGlyph paints. resized lays controls out from fixed widths, filling the middle
 * from the right. The owner later calls setPlaybackState, setDownloading and setPlaceholder to
 * change what the row shows.
 */
#include "ui/ResultRow.h"

#include "design/TovarineLookAndFeel.h"
#include "platform/NativeFileDrag.h"
#include "service/ApiClient.h"
#include "ui/ArtworkLoader.h"
#include "ui/CountText.h"

#include <cmath>

namespace tovarine
{

namespace
{
// Both the off and on colours go transparent, leaving only what the row paints itself.
void makeTransparent (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
}

} // namespace

juce::File ResultRow::localFile() const
{
    // Placeholders and unowned sounds yield an empty File, so the existsAsFile and isDirectory
    // checks in refreshDownloadTooltip come out false.
    if (! sound.owned || placeholder)
        return {};

    // A pack maps to a folder by its id; a sound to a file by its id, its pack id and its title.
    return sound.isPack ? ApiClient::localPackFolder ((long long) sound.id)
                        : ApiClient::localSoundFile ((long long) sound.id, (long long) sound.packId, sound.title);
}

juce::String ResultRow::durationText (const Sound& s)
{
    if (s.isPack)
        return "--";

    // Out of range reads as no duration, as the records do: a huge double has no integer.
    const auto seconds = s.duration > 0.0 && s.duration <= maxSoundDurationSeconds ? (juce::int64) std::round (s.duration) : 0;
    // For example 125.4 s rounds to 125 and shows "2:05"; a zero or out-of-range duration shows
    // "0:00".
    return juce::String (seconds / 60) + ":" + juce::String (seconds % 60).paddedLeft ('0', 2);
}

juce::String ResultRow::keyText (const Sound& s)
{
    // Packs, empty keys and "atonal" in any letter case all read "--".
    if (s.isPack || s.key.isEmpty() || s.key.equalsIgnoreCase ("atonal"))
        return "--";

    return s.key;
}

juce::String ResultRow::bpmText (const Sound& s)
{
    // Written as a negated range test so a NaN tempo, which fails both comparisons, also reads
    // "--".
    if (s.isPack || ! (s.bpm > 0.0 && s.bpm <= maxSoundBpm))
        return "--";

    return juce::String (s.bpm);
}

// Only onNavigate and onOpenPack are kept as members; the other callbacks are captured by value in
// the lambdas of the controls that use them.
ResultRow::ResultRow (Sound soundToShow,
                      std::function<void (ResultRow*)> onTogglePreview,
                      std::function<void (ResultRow*, double)> onSeek,
                      std::function<void (ResultRow*, int)> navigate,
                      std::function<void (const Sound&)> openPack,
                      std::function<void (const Sound&)> onDownload,
                      std::function<void (const juce::String&)> onStatus)
    : sound (std::move (soundToShow)), onNavigate (std::move (navigate)), onOpenPack (std::move (openPack))
{
    const bool isPack = sound.isPack;

    previewButton.setTitle ("Play preview");
    previewButton.setDescription ("Preview " + sound.title);
    previewButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The row listens to keys on its focusable children too, so up and down navigate while one of
    // them has focus.
    previewButton.addKeyListener (this);
    previewButton.onClick = [this, onTogglePreview]
    {
        if (onTogglePreview)
            onTogglePreview (this);
    };

    artwork.setImagePlacement (juce::RectanglePlacement (juce::RectanglePlacement::centred
                                                         | juce::RectanglePlacement::onlyReduceInSize));

    makeTransparent (parentPackButton);
    parentPackButton.setTitle ("Open parent pack");
    parentPackButton.setTooltip ("Open " + (isPack ? sound.title : sound.pack));
    parentPackButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    parentPackButton.onClick = [this]
    {
        // A row whose packId is not positive has no parent pack to open.
        if (! onOpenPack || sound.packId <= 0)
            return;

        // onOpenPack gets a copy of the row's sound marked as a pack and titled with the pack's
        // name; its other fields are unchanged.
        auto packSound = sound;
        packSound.title = sound.isPack ? sound.title : sound.pack;
        packSound.isPack = true;
        onOpenPack (packSound);
    };

    titleLabel.setText (sound.title, juce::dontSendNotification);
    titleLabel.setTooltip (sound.title);
    // A minimum scale of 1 keeps the label from squeezing a long title narrower.
    titleLabel.setMinimumHorizontalScale (1.0f);
    configureLabel (titleLabel, 15.0f, design::white, true);
    titleLabel.setInterceptsMouseClicks (true, false);

    packOpenButton.setButtonText ({});
    makeTransparent (packOpenButton);
    packOpenButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    packOpenButton.setTooltip ("Open " + sound.title);
    packOpenButton.onClick = [this]
    {
        if (onOpenPack)
            onOpenPack (sound);
    };

    // Packs show their sample count; sounds show their pack name, followed by "  /" when a
    // publisher link will follow it.
    subtitleLabel.setText (isPack ? countText (sound.sampleCount, "sound", "sounds")
                                  : sound.pack + (sound.publisher.isNotEmpty() ? "  /" : ""),
                           juce::dontSendNotification);
    configureLabel (subtitleLabel, 14.0f, design::grey2, false);

    // Pack publishers of 19 characters or more become the first 17 plus an ellipsis, 18 in all, so
    // 18-character names stay whole.
    const bool shortenPublisher = isPack && sound.publisher.length() >= 19;
    publisherLink.setButtonText (shortenPublisher ? sound.publisher.substring (0, 17) + juce::String::charToString ((juce::juce_wchar) 0x2026)
                                                  : sound.publisher);
    publisherLink.setTooltip ("Browse samples by " + sound.publisher);
    publisherLink.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    publisherLink.onClick = [this]
    {
        if (onLabelFilter)
            onLabelFilter (sound.publisher);
    };

    waveform.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    waveform.setTitle ("Preview waveform");
    waveform.setDescription ("Click or drag to seek within the sound preview");
    waveform.setWantsKeyboardFocus (true);
    waveform.addKeyListener (this);
    waveform.onSeek = [this, onSeek] (double proportion)
    {
        if (onSeek)
            onSeek (this, proportion);
    };

    // loudest is the largest value, so the scaling below maps it to 48: with loudest 0.5, a sample
    // of 0.25 becomes 24. An empty or all-zero waveform leaves peaks empty and avoids the
    // division.
    float loudest = 0.0f;

    for (auto v : sound.waveform)
        loudest = juce::jmax (loudest, v);

    if (! sound.waveform.empty() && loudest > 0.0f)
        for (auto v : sound.waveform)
            waveform.peaks.push_back (std::abs (v) * 48.0f / loudest);

    durationLabel.setText (durationText (sound), juce::dontSendNotification);
    keyLabel.setText (keyText (sound), juce::dontSendNotification);
    bpmLabel.setText (bpmText (sound), juce::dontSendNotification);

    // The cast gives the list a single element type, juce::Label*.
    for (auto* label : { &durationLabel, static_cast<juce::Label*> (&keyLabel), &bpmLabel })
    {
        configureLabel (*label, 16.0f, design::white, true);
        label->setJustificationType (juce::Justification::centred);
    }

    downloadButton.addKeyListener (this);

    if (isPack)
    {
        downloadButton.setButtonText ("Open");
        downloadButton.setTooltip ("Browse sounds in this pack");
        downloadButton.setColour (juce::TextButton::buttonColourId, design::surface.brighter (0.08f));
        downloadButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        downloadButton.setColour (juce::TextButton::textColourOffId, design::white);
        downloadButton.onClick = [this]
        {
            if (onOpenPack)
                onOpenPack (sound);
        };

        makeTransparent (fullPackButton);
        fullPackButton.setTitle ("Download full pack");
        fullPackButton.setTooltip ("Download full pack");
        fullPackButton.onClick = [this, onDownload]
        {
            if (onDownload)
                onDownload (sound);
        };
    }
    else
    {
        downloadButton.setButtonText ({});
        downloadButton.setTooltip ("Download and drag into your DAW");
        makeTransparent (downloadButton);
        downloadButton.setColour (juce::TextButton::textColourOffId, sound.owned ? design::white : design::grey2);
        downloadButton.onClick = [this, onDownload]
        {
            if (onDownload)
                onDownload (sound);
        };

        // The download button and the drag handle share one set of providers; each reads the file
        // through the button's own fileProvider when called, so a file downloaded after
        // construction is seen.
        for (auto* button : { &downloadButton, &dragHandle })
        {
            button->fileProvider = [this] { return localFile(); };
            button->deliveryProvider = [this, button] (juce::ModifierKeys mods)
            {
                // With no deliverDrag set, the provider returns a default DragDelivery.
                return deliverDrag != nullptr ? deliverDrag (sound, button->fileProvider(), mods) : DragDelivery();
            };
            button->dragTooltip = [this, button]
            {
                return dragTooltipFor != nullptr ? dragTooltipFor (sound, button->fileProvider()) : juce::String();
            };
            button->onDragStarted = [this]
            {
                if (onStopPreview)
                    onStopPreview();
            };
            button->onStatus = onStatus;
        }

        refreshDownloadTooltip();
    }

    dragHandle.drawsNothing = true;
    dragHandle.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    dragHandle.setTooltip ("Drag and drop to DAW");
    // Returning false over a visible control lets its clicks through; anywhere else the handle
    // takes the mouse only once fileReady is set.
    dragHandle.hitTestFilter = [this] (int x, int y)
    {
        // Once the file (or a pack's folder) is here the whole row drags it, apart from its
        // buttons and the waveform, which seeks.
        const juce::Point<int> p (x, y);

        for (juce::Component* c : { static_cast<juce::Component*> (&previewButton), static_cast<juce::Component*> (&publisherLink),
                                     static_cast<juce::Component*> (&parentPackButton), static_cast<juce::Component*> (&packOpenButton),
                                     static_cast<juce::Component*> (&downloadButton), static_cast<juce::Component*> (&waveform),
                                     static_cast<juce::Component*> (&fullPackButton) })
            if (c->isVisible() && c->getBounds().contains (p))
                return false;

        return fileReady;
    };

    if (isPack)
    {
        // A pack drags its unpacked folder, which goes with the drop as it is.
        dragHandle.dragsFolders = true;
        // Packs skip the shared loop above: the handle gets pack-specific providers here, and the
        // download button none.
        dragHandle.fileProvider = [this] { return localFile(); };
        dragHandle.deliveryProvider = [this] (juce::ModifierKeys)
        {
            DragDelivery delivery;
            delivery.file = localFile();
            // The drop hands over the folder captured when this delivery was built.
            delivery.whenDropped = [folder = delivery.file] { return DropFile { true, folder }; };
            delivery.startedStatus = "Dragging the folder " + delivery.file.getFileName() + " with the pack's sounds - drop onto a DAW or a "
                                     + fileManagerName() + " folder.";
            delivery.finishedStatus = [] (bool accepted)
            {
                return accepted ? juce::String ("Drop accepted by destination. The pack stays in Downloads/Tovarine Sounds.")
                                : juce::String ("Drag cancelled. The pack's folder is ready to drag again; no credits spent.");
            };
            return delivery;
        };
        dragHandle.dragTooltip = [this] { return "Drag the pack's unpacked sounds (" + localFile().getFileName() + ") to your DAW or a folder"; };
        dragHandle.onDragStarted = [this]
        {
            if (onStopPreview)
                onStopPreview();
        };
        dragHandle.onStatus = onStatus;

        // A new pack row shows its purchase state once a download says so, unless its
        // sounds are already unpacked here: then it shows them, and drags them.
        if (sound.owned && ApiClient::localPackFolder ((long long) sound.id) != juce::File())
            refreshDownloadTooltip();
    }

    // These children are always visible; fullPackButton is added for packs only, and dragHandle is
    // added hidden and shown by fileReady.
    for (auto* child : std::initializer_list<juce::Component*> { &previewButton, &artwork, &parentPackButton, &titleLabel,
                                                                 &subtitleLabel, &publisherLink, &waveform, &durationLabel,
                                                                 &keyLabel, &bpmLabel, &downloadButton, &packOpenButton })
        addAndMakeVisible (child);

    if (isPack)
        addAndMakeVisible (fullPackButton);

    addChildComponent (dragHandle);
    dragHandle.setVisible (fileReady);
    parentPackButton.setVisible (sound.packId > 0);
    packOpenButton.setVisible (isPack);
    publisherLink.setVisible (sound.publisher.isNotEmpty());

    // Listening to children as well makes mouseEnter and mouseExit fire when the pointer crosses
    // any child, so the row repaints for hover; the destructor removes this listener.
    addMouseListener (this, true);
    setWantsKeyboardFocus (true);
    addKeyListener (this);

    startArtworkFetch();
}

ResultRow::~ResultRow()
{
    removeMouseListener (this);
}

void ResultRow::startArtworkFetch()
{
    if (sound.artworkUrl.isEmpty())
        return;

    // If the row is deleted before the image arrives, safeThis reads null and the callback returns
    // without touching it.
    juce::Component::SafePointer<ResultRow> safeThis (this);

    artworkTicket = ArtworkLoader::request (sound.artworkUrl, [safeThis] (const juce::Image& image)
    {
        if (safeThis == nullptr || ! image.isValid())
            return;

        // fillDestination crops the image to fill the square, replacing the centred, reduce-only
        // placement set in the constructor.
        safeThis->artwork.setImage (image, juce::RectanglePlacement::fillDestination);
        safeThis->repaint();
    });
}

void ResultRow::refreshDownloadTooltip()
{
    if (sound.isPack)
    {
        // For packs fileReady means the unpacked folder exists, while packDownloaded also counts
        // the archive alone.
        packDownloaded = false;
        fileReady = false;

        if (sound.owned && ! placeholder)
        {
            fileReady = localFile().isDirectory();
            packDownloaded = fileReady || ApiClient::localPackFile ((long long) sound.id).existsAsFile();
        }

        dragHandle.setVisible (fileReady);

        if (packDownloaded)
        {
            ownedNotDownloaded = false;
            fullPackButton.setTooltip ("Full pack downloaded");
        }
        else if (sound.owned)
        {
            ownedNotDownloaded = true;
            fullPackButton.setTooltip ("All samples purchased - download the full pack archive");
        }
        else
        {
            // An unowned pack with some samples bought is marked bought-but-not-here, which turns
            // its glyph amber.
            ownedNotDownloaded = sound.ownedSampleCount > 0;
            fullPackButton.setTooltip (sound.ownedSampleCount > 0
                                           ? juce::String (sound.ownedSampleCount) + " of "
                                                 + countText (sound.sampleCount, "sample", "samples")
                                                 + " purchased - download the remaining pack"
                                           : juce::String ("Download full pack"));
        }

        refreshDragTooltip();
        repaint();
        return;
    }

    // A sound is ready only when owned and its file exists on disk.
    fileReady = sound.owned && localFile().existsAsFile();
    dragHandle.setVisible (fileReady);

    // A ready sound's tooltip comes from refreshDragTooltip below instead.
    if (fileReady)
        downloadButton.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else if (sound.owned)
        downloadButton.setTooltip ("Click to download (no credits spent), then drag into your DAW");
    else
        downloadButton.setTooltip ("Click to download - " + juce::String (sound.creditCost) + " credit(s), then drag into your DAW");

    refreshDragTooltip();
    repaint();
}

void ResultRow::refreshDragTooltip()
{
    // Before a file is ready, the tooltips set by refreshDownloadTooltip stay.
    if (! fileReady)
        return;

    const auto text = dragHandle.tooltipForFile();
    dragHandle.setTooltip (text);

    // A pack's downloadButton is its "Open" button, so its tooltip is left alone.
    if (! sound.isPack)
        downloadButton.setTooltip (text);
}

void ResultRow::setPlaceholder()
{
    // The flag also empties localFile, so the final refreshDownloadTooltip clears fileReady and
    // hides the drag handle.
    placeholder = true;

    // It looks like any row, but the pointer passes through it to the list, it takes no
    // keyboard focus, and none of its controls has anything left to call.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);

    for (auto* button : { static_cast<juce::Button*> (&previewButton), static_cast<juce::Button*> (&parentPackButton),
                          static_cast<juce::Button*> (&packOpenButton), static_cast<juce::Button*> (&publisherLink),
                          static_cast<juce::Button*> (&downloadButton), static_cast<juce::Button*> (&fullPackButton) })
    {
        button->onClick = nullptr;
        button->setWantsKeyboardFocus (false);
    }

    for (auto* button : { &downloadButton, &dragHandle })
    {
        button->onDragStarted = nullptr;
        button->onStatus = nullptr;
        button->deliveryProvider = nullptr;
    }

    deliverDrag = nullptr;
    dragTooltipFor = nullptr;
    waveform.onSeek = nullptr;
    waveform.setWantsKeyboardFocus (false);
    onLabelFilter = nullptr;
    onStopPreview = nullptr;
    onNavigate = nullptr;
    onOpenPack = nullptr;
    refreshDownloadTooltip();
}

void ResultRow::setDownloading (bool downloading)
{
    // downloadBusy is what drawDownloadGlyph reads to draw three dots in place of the arrow; for a
    // pack the dots appear over fullPackButton even though the flag sits on downloadButton.
    fullPackButton.setEnabled (! downloading);
    downloadButton.getProperties().set ("downloadBusy", downloading);
    downloadButton.setEnabled (! downloading);

    if (downloading)
        downloadButton.setTooltip ("Downloading - ready to drag shortly");
    else
        refreshDownloadTooltip();

    repaint();
}

void ResultRow::setPlaybackState (bool isPlaying, double progress)
{
    // Only changes repaint: the preview button when its state flips, the waveform when progress
    // moves, and the whole row when playing flips, since paint draws the playing card.
    const bool previous = playing;
    playing = isPlaying;

    if (previewButton.playing != isPlaying)
    {
        previewButton.playing = isPlaying;
        previewButton.setTitle (isPlaying ? "Pause preview" : "Play preview");
        previewButton.repaint();
    }

    // Progress outside 0..1 is clamped: 1.3 becomes 1.0, -0.2 becomes 0.0.
    const double clamped = juce::jlimit (0.0, 1.0, progress);

    if (waveform.progress != clamped)
    {
        waveform.progress = clamped;
        waveform.repaint();
    }

    if (playing != previous)
        repaint();
}

bool ResultRow::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Placeholders and modified keys are left to other listeners by returning false.
    if (placeholder || key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (key.getKeyCode() == juce::KeyPress::upKey || key.getKeyCode() == juce::KeyPress::downKey)
    {
        if (onNavigate)
            onNavigate (this, key.getKeyCode() == juce::KeyPress::upKey ? -1 : 1);
        // Up and down are consumed even when onNavigate is unset; up passes -1 and down +1.
        return true;
    }

    return false;
}

void ResultRow::mouseEnter (const juce::MouseEvent&) { repaint(); }
void ResultRow::mouseExit (const juce::MouseEvent&) { repaint(); }

void ResultRow::resized()
{
    const int W = getWidth(), H = getHeight();
    const bool isPack = sound.isPack;
    const bool wide = W >= 740;

    dragHandle.setBounds (0, 0, W, H);
    dragHandle.toFront (false);

    // d and h are the content area inside 10-px side and 8-px top and bottom margins; each later
    // width is capped by what is left. For an 800 x 60 row: d 780, h 44, preview at (12, 15),
    // artwork at x 54, text from x0 106, r2 684.
    const int d = juce::jmax (0, W - 20), h = juce::jmax (0, H - 16);
    const int a = juce::jmin (d, 34), gap1 = juce::jmin (d - a, 10);
    previewButton.setBounds (10 + (a - 30) / 2, 8 + (h - 30) / 2, 30, 30);

    const int r = d - a - gap1, s = juce::jmin (r, 42);
    artwork.setBounds (10 + a + gap1 - (42 - s) / 2, 8 + (h - 42) / 2, 42, 42);
    parentPackButton.setBounds (artwork.getBounds());
    const int gap2 = juce::jmin (r - s, 10);
    const int x0 = 10 + a + gap1 + s + gap2;
    const int r2 = r - s - gap2;

    // In the 800-px example a sound gets m = 684 - 22 - 106 = 556.
    const int m = r2 - (isPack ? 0 : 22) - 106;
    int c = juce::jmax (m, 80);

    // Wide rows give the title 36% of that, kept within 248..440: 556 gives 200, raised to 248.
    if (wide)
        c = juce::jlimit (248, 440, juce::roundToInt (c * 0.36));

    const int tw = juce::jmin (r2, c);
    const int th = juce::jmin (h, 23);
    titleLabel.setBounds (x0, 8, tw, th);
    packOpenButton.setBounds (titleLabel.getBounds());

    const int y2 = th + 8, sh = juce::jmax (0, juce::jmin (h - th, 19));
    // Publisher width is estimated at 7 px a character, kept between 37 and 142, plus an 8-px gap:
    // a 5-character name gives 35, raised to 37, so 45; no publisher gives 0.
    const int p = sound.publisher.isEmpty() ? 0 : juce::jmin (juce::jmax (7 * sound.publisher.length(), 37), 142) + 8;

    if (isPack)
    {
        // Packs put the publisher first, in up to 132 px, then an 8-px gap and the sample count.
        const int q = juce::jmin (tw, 132);
        const int g = juce::jmin (tw - q, 8);
        publisherLink.setBounds (x0, y2, juce::jmax (0, q), sh);
        subtitleLabel.setBounds (x0 + q + g, y2, juce::jmax (0, tw - q - g), sh);
    }
    else
    {
        const auto subtitleFont = TovarineLookAndFeel::fontFor (*this, 14.0f, false);
        int textWidth = juce::roundToInt (subtitleFont.getStringWidthFloat (subtitleLabel.getText())) + 4;
        // The subtitle is cut so the publisher's estimate still fits under the title: with tw 248
        // and p 45 it gets at most 195 px; with no publisher, the full tw.
        textWidth = juce::jmin (textWidth, tw + (p == 0 ? 8 : 0) - p - 8);
        const int L = juce::jmax (0, juce::jmin (tw, textWidth));
        const int k = tw - L, g = juce::jmin (k, 8);
        subtitleLabel.setBounds (x0, y2, L, sh);
        publisherLink.setBounds (x0 + L + (p > 0 ? g : 0), y2, juce::jmax (0, juce::jmin (k - (p > 0 ? g : 0), p)), sh);
    }

    // The download column is 62 px for packs and 42 for sounds, never more than the title left
    // over; in the example it starts at x 748.
    const int b = juce::jmax (0, juce::jmin (r2 - tw, isPack ? 62 : 42));
    downloadButton.setBounds (10 + d - b, 8, b, h);

    // f is the free width between the title's right edge x1 and the download column, filled from
    // the right; in the example 436 - 42 = 394, then 386 after the 8-px gap.
    int f = juce::jmax (0, r2 - tw - b);
    const int x1 = x0 + tw;

    if (isPack)
    {
        // Packs reserve a 4-px gap, then up to 32 px for the full-pack button at the right of the
        // free space.
        f -= juce::jmin (f, 4);
        const int k = juce::jmin (f, 32);
        fullPackButton.setBounds (x1 + f - k, 8, k, h);
        f -= k;
    }

    f -= juce::jmin (f, 8);

    // Narrow rows keep only the key column, up to 78 px, for sounds and nothing for packs; the
    // waveform is hidden and sized to zero.
    if (! wide)
    {
        bpmLabel.setVisible (false);
        durationLabel.setVisible (false);
        keyLabel.setVisible (! isPack);
        const int kw = juce::jmin (f, isPack ? 0 : 78);
        keyLabel.setBounds (x1 + f - kw, 8, kw, h);
        waveform.setVisible (false);
        waveform.setBounds ({});
        return;
    }

    bpmLabel.setVisible (true);
    durationLabel.setVisible (true);
    keyLabel.setVisible (true);

    // From the right edge leftwards: tempo, key, duration, then the waveform gets the rest.
    const auto take = [&f] (int wanted)
    {
        const int taken = juce::jmin (f, wanted);
        f -= taken;
        return taken;
    };

    // In the example: tempo at 686..740, key at 594..680, duration at 534..588, leaving f 172.
    const int bpmWidth = take (54);
    bpmLabel.setBounds (x1 + f, 8, bpmWidth, h);
    take (6);
    const int keyWidth = take (86);
    keyLabel.setBounds (x1 + f, 8, keyWidth, h);
    take (6);
    const int durationWidth = take (54);
    durationLabel.setBounds (x1 + f, 8, durationWidth, h);
    take (8);

    // The waveform starts at the title's right edge, 15 px down, H - 30 tall (0 below 31 px), and
    // shows only beyond 79 px, so 172 px in the example.
    waveform.setBounds (x1, 15, f, H < 31 ? 0 : H - 30);
    waveform.setVisible (f > 79);
}

juce::Rectangle<int> ResultRow::downloadGlyphBounds() const
{
    // Both buttons are transparent, so the row paints the glyph over whichever one holds it for
    // this kind of row.
    return sound.isPack ? fullPackButton.getBounds() : downloadButton.getBounds();
}

void ResultRow::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const bool highlighted = isHighlighted();

    if (highlighted)
        g.fillAll (design::midnight.darker (0.65f));

    if (W > 0)
    {
        g.setColour (design::white.withAlpha ((juce::uint8) 0x40));
        g.fillRect (0, H - 1, W, 1);
    }

    // The rounded playing card is drawn only when the row is not highlighted.
    if (playing && ! highlighted)
    {
        g.setColour (design::surface);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
        g.setColour (design::white.withAlpha ((juce::uint8) 0x1f));
        g.drawRoundedRectangle (0.5f, 0.5f, (float) W - 1.0f, (float) H - 1.0f, 8.0f, 1.0f);
    }

    // A rounded placeholder fills the artwork square until an image arrives.
    if (! artwork.getImage().isValid())
    {
        const auto area = artwork.getBounds().toFloat();
        g.setColour (design::surface.brighter (0.08f));
        g.fillRoundedRectangle (area, 4.0f);
        g.setColour (design::white.withAlpha ((juce::uint8) 0x2e));
        g.drawRoundedRectangle (area.reduced (0.5f), 4.0f, 1.0f);
    }

    drawDownloadGlyph (g);
}

void ResultRow::drawDownloadGlyph (juce::Graphics& g) const
{
    const auto B = downloadGlyphBounds().toFloat();
    const auto centre = B.getCentre();

    // Busy shows three 3-px dots 6 px apart, centred inside 8-px side and 12-px top and bottom
    // margins: a 42 x 44 button gives a centre at (x + 21, y + 22).
    if ((bool) downloadButton.getProperties().getWithDefault ("downloadBusy", false))
    {
        const float cx = B.getX() + 8.0f + juce::jmax (B.getWidth() - 16.0f, 0.0f) / 2.0f;
        const float cy = B.getY() + 12.0f + juce::jmax (B.getHeight() - 24.0f, 0.0f) / 2.0f;
        g.setColour (design::accent);

        for (float dx : { -6.0f, 0.0f, 6.0f })
            g.fillEllipse (cx + dx - 1.5f, cy - 1.5f, 3.0f, 3.0f);

        return;
    }

    const auto& button = sound.isPack ? static_cast<const juce::Component&> (fullPackButton)
                                      : static_cast<const juce::Component&> (downloadButton);
    const bool hover = button.isMouseOver (true);
    // Ready means the archive or folder is here for packs, and the file for sounds; either draws a
    // check mark.
    const bool ready = sound.isPack ? packDownloaded : fileReady;
    // Hover turns the glyph accent only for an enabled sound's button; pack glyphs start white.
    const auto base = sound.isPack || ! downloadButton.isEnabled() ? design::white
                                                                   : (hover ? design::accent : design::white);
    const juce::PathStrokeType stroke (2.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    if (ready)
    {
        auto colour = base;

        if (! sound.isPack)
        {
            // A ready sound gets an accent disc behind the check, 30 px on hover and 26 px
            // otherwise.
            const float disc = hover ? 30.0f : 26.0f;
            g.setColour (design::accent.withAlpha ((juce::uint8) (hover ? 0x47 : 0x1f)));
            g.fillEllipse (juce::Rectangle<float> (disc, disc).withCentre (centre));
            colour = hover ? design::accent.brighter (0.35f) : design::accent;
        }

        // The check spans 14 x 10 px, centred on the glyph bounds.
        const auto origin = centre - juce::Point<float> (7.0f, 5.0f);
        juce::Path check;
        check.startNewSubPath (origin + juce::Point<float> (0.0f, 5.0f));
        check.lineTo (origin + juce::Point<float> (5.32f, 10.0f));
        check.lineTo (origin + juce::Point<float> (14.0f, 0.0f));
        g.setColour (colour);
        g.strokePath (check, stroke);
        return;
    }

    // Bought but not here draws amber: for packs ownedNotDownloaded, for sounds owned without the
    // file.
    const bool purchasedNotHere = sound.isPack ? ownedNotDownloaded : (sound.owned && ! fileReady);
    const auto colour = purchasedNotHere ? (hover ? design::amber.brighter (0.25f) : design::amber) : base;
    // The arrow and tray fit a 14 x 14 box centred on the glyph bounds.
    const auto origin = centre - juce::Point<float> (7.0f, 7.0f);
    const auto at = [origin] (float x, float y) { return origin + juce::Point<float> (x, y); };
    const juce::PathStrokeType arrowStroke (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path arrow;
    arrow.startNewSubPath (at (7.0f, 0.0f));
    arrow.lineTo (at (7.0f, 10.0f));
    arrow.startNewSubPath (at (3.0f, 6.0f));
    arrow.lineTo (at (7.0f, 10.0f));
    arrow.lineTo (at (11.0f, 6.0f));

    juce::Path tray;
    tray.startNewSubPath (at (1.0f, 14.0f));
    tray.lineTo (at (13.0f, 14.0f));

    g.setColour (colour);
    g.strokePath (arrow, arrowStroke);
    g.strokePath (tray, arrowStroke);
}

void ResultRow::paintOverChildren (juce::Graphics& g)
{
    const bool highlighted = isHighlighted();
    // bg is the colour paint fills behind highlighted and playing rows, and midnight otherwise.
    const auto bg = highlighted ? design::midnight.darker (0.65f) : playing ? design::surface : design::midnight;

    auto textArea = titleLabel.getBounds();

    // A sound's subtitle sits under the title from the same x, so the fade covers both; a pack's
    // subtitle starts after the publisher link, so only the title fades.
    if (! sound.isPack && ! subtitleLabel.getBounds().isEmpty())
        textArea = textArea.getUnion (subtitleLabel.getBounds());

    // Long titles fade out instead of being cut.
    if (! textArea.isEmpty())
    {
        const float right = (float) textArea.getRight();
        // A 28-px gradient runs from transparent to bg across the right end of the text area.
        const juce::Rectangle<float> fade (right - 28.0f, (float) textArea.getY(), 28.0f, (float) textArea.getHeight());
        g.setGradientFill (juce::ColourGradient (bg.withAlpha (0.0f), fade.getX(), 0.0f, bg, right, 0.0f, false));
        g.fillRect (fade);
    }

    if (highlighted)
    {
        g.setColour (design::accent.withAlpha ((juce::uint8) 0xa6));
        // Highlighted rows outline the preview button 3 px out on each side.
        g.drawRoundedRectangle (previewButton.getBounds().expanded (3).toFloat(), 7.0f, 1.0f);
    }
}

} // namespace tovarine
