#pragma once

#include "service/CatalogueRecords.h"
#include "ui/DownloadDragButton.h"
#include "ui/MusicalKeyLabel.h"
#include "ui/PreviewButton.h"
#include "ui/PublisherLink.h"
#include "ui/WaveformView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tovarine
{

// One search result, sample or pack: play button, artwork, title, pack and publisher,
// waveform, duration, key, tempo and the download button (which becomes a drag handle
// once the sample is on disk). Reports every action through its callbacks; the window
// pushes the preview state in. Message thread only, except the artwork fetch.
class ResultRow : public juce::Component, public juce::KeyListener
{
public:
    ResultRow (Sound sound,
               std::function<void (ResultRow*)> onTogglePreview,
               std::function<void (ResultRow*, double)> onSeek,
               std::function<void (ResultRow*, int)> onNavigate,
               std::function<void (const Sound&)> onOpenPack,
               std::function<void (const Sound&)> onDownload,
               std::function<void (const juce::String&)> onStatus);

    ~ResultRow() override;

    std::function<void (const juce::String&)> onLabelFilter;
    std::function<void()> onStopPreview;

    // Set by the window: what a drag of this sample's file (`plain`) started with `mods`
    // held delivers instead (an empty file: the plain file), and the tooltip that says what
    // a drag delivers (empty: the plain file's).
    std::function<DragDelivery (const Sound&, const juce::File& plain, juce::ModifierKeys mods)> deliverDrag;
    std::function<juce::String (const Sound&, const juce::File& plain)> dragTooltipFor;

    // A row shown before the first answer, its sound made up: it fills the list but
    // takes no click, key or drag, so nothing is bought, downloaded, dragged or played
    // for it, and it offers no file.
    void setPlaceholder();
    bool isPlaceholder() const noexcept { return placeholder; }

    void setPlaybackState (bool isPlaying, double progress);
    void setDownloading (bool downloading);
    // Recomputes whether the item is here, owned or neither, and the tooltips that say so.
    void refreshDownloadTooltip();
    // Says again what a drag delivers (the window's drag choice, tempo or pitch changed).
    void refreshDragTooltip();

    // The file a drag of this row carries when nothing else is asked for: a sample's
    // download or its file from its unpacked pack, a pack's unpacked folder; empty when
    // there is none (or the item is not owned).
    juce::File localFile() const;
    // Whether localFile() named a file (or a pack's folder) when the row last looked.
    bool hasLocalFile() const noexcept { return fileReady; }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    const Sound& getSound() const noexcept { return sound; }
    // The download flows mark what the service confirmed as bought, then refreshDownloadTooltip().
    Sound& getSound() noexcept { return sound; }

    // Texts of the columns, as the row writes them.
    static juce::String durationText (const Sound&);
    static juce::String keyText (const Sound&);
    static juce::String bpmText (const Sound&);

    // Written by the window, each followed by a repaint.
    bool keyboardMode = false;
    bool keyboardSelected = false;
    bool hovered = false;

private:
    friend class ResultRowInspector;

    juce::Rectangle<int> downloadGlyphBounds() const;
    void drawDownloadGlyph (juce::Graphics&) const;
    bool isHighlighted() const noexcept { return keyboardMode ? keyboardSelected : hovered; }
    void startArtworkFetch();

    Sound sound;
    bool placeholder = false;
    bool playing = false;
    bool fileReady = false;      // samples: a file to drag; packs: the unpacked folder
    bool packDownloaded = false;
    bool ownedNotDownloaded = false;

    PreviewButton previewButton;
    juce::ImageComponent artwork;
    juce::TextButton parentPackButton;
    juce::Label titleLabel;
    juce::TextButton packOpenButton;
    juce::Label subtitleLabel;
    PublisherLink publisherLink;
    WaveformView waveform;
    juce::Label durationLabel;
    MusicalKeyLabel keyLabel;
    juce::Label bpmLabel;
    DownloadDragButton downloadButton;
    DownloadDragButton dragHandle;
    juce::TextButton fullPackButton;

    std::function<void (ResultRow*, int)> onNavigate;
    std::function<void (const Sound&)> onOpenPack;

    // Held while the artwork loads; a row gone before it arrives cancels its share of the load.
    std::shared_ptr<void> artworkTicket;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultRow)
};

} // namespace tovarine
