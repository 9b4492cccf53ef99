/*
 * Builds and drives the search filter controls: type, genre, instrument, label, key, tempo mode
 * and sort. setUpFilterControls wires the controls so that each change restarts the search at page
 * 1. loadFilterOptions fetches the choices on a background job, and applyFilterOptions fills the
 * controls on the message thread. Each filter has an index from 0 to 5, and filterControl,
 * isFilterActive, clearFilter, clearButtons and filterNames all use that same index. The hidden
 * bpmSlider holds the tempo value or range that searches read, and showBpmPopup edits it through a
 * pop-up copy of the slider.
 */
#include "window/PluginEditor.h"

#include <cmath>

namespace tovarine
{

namespace
{
// Fallback tempo ends, used as the slider's first range and whenever the service gives no usable
// minimum or maximum.
constexpr double fixedTempoLow = 40.0;
constexpr double fixedTempoHigh = 250.0;

// Indexed by filter index in the order filterControl uses. setUpFilterControls reads one entry per
// clear button, so the array needs at least clearButtons.size() entries.
const char* const filterNames[] = { "Type", "Genre", "Instrument", "Label", "Key", "BPM" };

bool isTwoValue (const juce::Slider& slider)
{
    const auto style = slider.getSliderStyle();
    return style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical;
}

// The range bounds live in the slider whatever its style; it only accepts them in two-value style.
void setTempoBounds (juce::Slider& slider, double low, double high)
{
    // Kept so the caller's style can be put back after the bounds are written.
    const auto style = slider.getSliderStyle();

    if (! isTwoValue (slider))
        slider.setSliderStyle (juce::Slider::TwoValueHorizontal);

    slider.setMinAndMaxValues (low, high, juce::dontSendNotification);

    // A single-value slider gets its own style back but keeps the range, ready for a later switch
    // to Range mode.
    if (slider.getSliderStyle() != style)
        slider.setSliderStyle (style);
}

// Matches sort titles containing either of two spellings of "A-Z", or "alphabet", ignoring case.
// applyFilterOptions removes these sorts.
bool isAlphabeticalSort (const FilterChoice& sort)
{
    return sort.title.containsIgnoreCase ("A-Z") || sort.title.containsIgnoreCase (juce::String::fromUTF8 ("A\xe2\x80\x93Z"))
           || sort.title.containsIgnoreCase ("alphabet");
}

// The pop-up slider of the tempo filter.
class BpmPanel : public juce::Component
{
public:
    // After the 16-pixel margin on every side in resized, the slider is 328 by 42.
    BpmPanel()
    {
        setSize (360, 74);
        addAndMakeVisible (slider);
    }

    void resized() override
    {
        // jmax keeps the size at zero instead of negative when the panel is smaller than 32
        // pixels.
        slider.setBounds (16, 16, juce::jmax (0, getWidth() - 32), juce::jmax (0, getHeight() - 32));
    }

    juce::Slider slider;
    // onDragStart sets this and onDragEnd clears it. onValueChange searches only while it is
    // false.
    bool dragging = false; // the wheel moves the slider as a drag too
};
} // namespace

void BridgeAudioProcessorEditor::setUpFilterControls()
{
    configureFilterCombo (typeFilter);
    configureFilterCombo (bpmModeFilter);
    configureFilterCombo (sortFilter);

    typeFilter.setTooltip ("Choose a type, or Type: All to clear this filter.");
    // Any filter change makes the current page meaningless, so each handler restarts at page 1.
    typeFilter.onChange = [this] { beginSearch (1); };
    sortFilter.onChange = [this] { beginSearch (1); };

    bpmModeFilter.addItem ("BPM: All", 1);
    bpmModeFilter.addItem ("BPM: Exact", 2);
    bpmModeFilter.addItem ("BPM: Range", 3);
    bpmModeFilter.setSelectedId (1, juce::dontSendNotification);
    bpmModeFilter.setTooltip ("Choose Exact or Range, or BPM: All to clear the tempo filter.");
    // updateBpmControls runs first so the slider style matches the new mode before beginSearch
    // reads it. The pop-up opens only for Exact (id 2) or Range (id 3).
    bpmModeFilter.onChange = [this]
    {
        updateBpmControls();
        beginSearch (1);

        if (bpmModeFilter.getSelectedId() >= 2)
            showBpmPopup();
    };

    // This range applies until applyFilterOptions replaces it with the service's tempo span.
    bpmSlider.setRange (fixedTempoLow, fixedTempoHigh, 1.0);
    bpmSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    bpmSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    bpmSlider.setValue (120.0, juce::dontSendNotification);
    bpmSlider.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    for (auto* filter : { &genreFilter, &instrumentFilter, &labelFilter })
        filter->onChange = [this] { beginSearch (1); };

    keyFilterButton.onChange = [this] { beginSearch (1); };

    clearFiltersButton.setColour (juce::TextButton::buttonColourId, design::midnight);
    clearFiltersButton.setColour (juce::TextButton::textColourOffId, design::white);
    clearFiltersButton.onClick = [this] { clearAllFilters(); };

    for (auto* control : std::initializer_list<juce::Component*> { &typeFilter, &genreFilter, &instrumentFilter,
                                                                   &keyFilterButton, &bpmModeFilter, &labelFilter,
                                                                   &sortFilter, &clearFiltersButton })
        addAndMakeVisible (control);

    // Added hidden, and resized keeps it hidden. It only stores the tempo read by
    // filtersFromControls and bpmButtonText.
    addChildComponent (bpmSlider);

    // Each clear button becomes a child of its own filter control, so updateFilterHighlights can
    // place it against that control's right edge.
    for (int i = 0; i < (int) clearButtons.size(); ++i)
    {
        auto& button = clearButtons[(size_t) i];
        const auto tip = juce::String ("Clear ") + filterNames[i] + " filter";
        button.setTooltip (tip);
        button.setTitle (tip);
        // i is captured by value, so each button clears its own filter.
        button.onClick = [this, i] { clearFilter (i); };
        filterControl (i).addChildComponent (button);
    }
}

// The default branch answers 5 and every other index with the tempo mode box.
juce::Component& BridgeAudioProcessorEditor::filterControl (int index)
{
    switch (index)
    {
        case 0: return typeFilter;
        case 1: return genreFilter;
        case 2: return instrumentFilter;
        case 3: return labelFilter;
        case 4: return keyFilterButton;
        default: return bpmModeFilter;
    }
}

bool BridgeAudioProcessorEditor::isFilterActive (int index) const
{
    switch (index)
    {
        // Id 1 is "Type: All", and on the tempo box "BPM: All", so only higher ids count as
        // active.
        case 0: return typeFilter.getSelectedId() > 1;
        case 1: return ! genreFilter.selectedIds.isEmpty();
        case 2: return ! instrumentFilter.selectedIds.isEmpty();
        case 3: return ! labelFilter.selectedIds.isEmpty();
        // The key filter counts as active when either the tonic or the quality is set.
        case 4: return keyFilterButton.tonic.isNotEmpty() || keyFilterButton.quality.isNotEmpty();
        default: return bpmModeFilter.getSelectedId() > 1;
    }
}

void BridgeAudioProcessorEditor::highlightFilter (juce::Component& control, bool active)
{
    // updateFilterHighlights and the grid layout in resized read this flag back through
    // TovarineLookAndFeel::isActiveFilter.
    control.getProperties().set ("activeFilter", active);

    // The look-and-feel draws the difference from the property; the base colour stays.
    if (auto* button = dynamic_cast<juce::TextButton*> (&control))
        button->setColour (juce::TextButton::buttonColourId, design::midnight);
    else if (auto* box = dynamic_cast<juce::ComboBox*> (&control))
        box->setColour (juce::ComboBox::backgroundColourId, design::midnight);

    // Redraws so the look-and-feel picks up the new flag.
    control.repaint();
}

void BridgeAudioProcessorEditor::updateFilterHighlights()
{
    // Loops over the clear-button count, so it covers the same indices as filterControl.
    for (int i = 0; i < (int) clearButtons.size(); ++i)
        highlightFilter (filterControl (i), isFilterActive (i));

    for (auto& button : clearButtons)
    {
        if (auto* parent = button.getParentComponent())
        {
            // A 22-pixel square, 3 pixels in from the top and right edges of its control: for a
            // 200-wide control x is 175.
            button.setBounds (parent->getWidth() - 25, 3, 22, 22);
            // The button shows only while its parent control is flagged as an active filter.
            button.setVisible (TovarineLookAndFeel::isActiveFilter (*parent));
            // Keeps it above the control's own drawing without taking keyboard focus.
            button.toFront (false);
        }
    }
}

void BridgeAudioProcessorEditor::loadFilterOptions()
{
    // The job can outlive the editor. The reply comes back through callAsync on the message thread
    // and is applied only if the editor still exists.
    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);

    // The init-capture gives the job its own copy of the client, so the background thread never
    // reads the editor's member.
    const bool started = backgroundJobs.launch ([safeThis, client = api]
    {
        auto options = client.filterOptions();

        juce::MessageManager::callAsync ([safeThis, options = std::move (options)]() mutable
        {
            if (safeThis != nullptr)
                safeThis->applyFilterOptions (std::move (options));
        });
    });

    // When no job can be launched, a default-constructed response goes through the same path as a
    // fetched one.
    if (! started)
        applyFilterOptions ({});
}

void BridgeAudioProcessorEditor::applyFilterOptions (FilterOptionsResponse options)
{
    // On failure the previous options and control contents stay as they were.
    if (! options.ok)
    {
        statusLabel.setText ("Search filters could not be loaded.", juce::dontSendNotification);
        return;
    }

    filterOptions = std::move (options);

    // Tempo range first: a missing minimum or a maximum not above it falls back to the fixed ends.
    const double low = filterOptions.bpmMinimum > 0 ? (double) filterOptions.bpmMinimum : fixedTempoLow;
    // With minimum 0 and maximum 180 the range is 40 to 180. With minimum 100 and maximum 90 it is
    // 100 to 250.
    const double high = low < (double) filterOptions.bpmMaximum ? (double) filterOptions.bpmMaximum : fixedTempoHigh;
    bpmSlider.setRange (low, high, 1.0);
    // The range selection spans the whole new range, so Range mode starts out unrestricted.
    setTempoBounds (bpmSlider, low, high);
    // The host tempo is clamped into range: a host at 300 with range 40 to 250 gives 250.
    bpmSlider.setValue (juce::jlimit (low, high, lastHostBpm), juce::dontSendNotification);

    typeFilter.clear (juce::dontSendNotification);
    typeFilter.addItem ("Type: All", 1);

    // Ids start at 2 because id 1 is "Type: All". filtersFromControls maps item index k back to
    // types[k - 1].
    for (size_t k = 0; k < filterOptions.types.size(); ++k)
        typeFilter.addItem ("Type: " + filterOptions.types[k].title, (int) k + 2);

    typeFilter.setSelectedId (1, juce::dontSendNotification);

    const std::pair<MultiSelectFilter*, const std::vector<FilterChoice>*> multiFilters[] = {
        { &genreFilter, &filterOptions.genres },
        { &instrumentFilter, &filterOptions.instruments },
        { &labelFilter, &filterOptions.labels },
    };

    for (auto& [filter, choices] : multiFilters)
    {
        // Old selections are cleared because their ids may not exist among the new choices.
        filter->choices = *choices;
        filter->selectedIds.clear();
        filter->refreshLabel();
    }

    auto& sorts = filterOptions.sorts;
    // The sorts are removed from filterOptions.sorts itself. That keeps each sort item's index
    // equal to its position in the vector, which filtersFromControls relies on.
    sorts.erase (std::remove_if (sorts.begin(), sorts.end(), isAlphabeticalSort), sorts.end());
    sortFilter.clear (juce::dontSendNotification);

    for (size_t k = 0; k < sorts.size(); ++k)
        sortFilter.addItem ("Sort: " + sorts[k].title, (int) k + 1);

    // With no sorts left, this selects nothing, and filtersFromControls then falls back to
    // "-purchases".
    sortFilter.setSelectedId (1, juce::dontSendNotification);

    // Re-lays out the controls and refreshes their highlights for the new contents.
    resized();
}

void BridgeAudioProcessorEditor::clearFilter (int index)
{
    switch (index)
    {
        case 0:
            typeFilter.setSelectedId (1, juce::dontSendNotification);
            break;
        case 1:
        case 2:
        case 3:
        {
            // A reference to whichever of the three multi-select filters the index names.
            auto& filter = index == 1 ? genreFilter : (index == 2 ? instrumentFilter : labelFilter);
            filter.selectedIds.clear();
            filter.refreshLabel();
            break;
        }
        case 4:
            keyFilterButton.tonic = {};
            keyFilterButton.quality = {};
            keyFilterButton.refresh();
            break;
        default:
            bpmModeFilter.setSelectedId (1, juce::dontSendNotification);
            // Puts the slider back in single-value style for mode 1.
            updateBpmControls();
            break;
    }

    // Every clear, whatever the filter, runs a fresh search from page 1.
    beginSearch (1);
}

// Unlike clearFilter, this also resets the sort and widens the tempo range, and it runs only one
// search for everything.
void BridgeAudioProcessorEditor::clearAllFilters()
{
    keyFilterButton.tonic = {};
    keyFilterButton.quality = {};
    keyFilterButton.refresh();

    typeFilter.setSelectedId (1, juce::dontSendNotification);
    bpmModeFilter.setSelectedId (1, juce::dontSendNotification);
    sortFilter.setSelectedId (1, juce::dontSendNotification);

    for (auto* filter : { &genreFilter, &instrumentFilter, &labelFilter })
    {
        filter->selectedIds.clear();
        filter->refreshLabel();
    }

    // The range selection goes back to the slider's full extent.
    setTempoBounds (bpmSlider, bpmSlider.getMinimum(), bpmSlider.getMaximum());
    bpmSlider.setValue (juce::jlimit (bpmSlider.getMinimum(), bpmSlider.getMaximum(), lastHostBpm),
                        juce::dontSendNotification);
    updateBpmControls();

    beginSearch (1);
}

void BridgeAudioProcessorEditor::updateBpmControls()
{
    const int mode = bpmModeFilter.getSelectedId();
    // Only Range (id 3) uses the two-value style. Modes 1 and 2 use a single thumb.
    bpmSlider.setSliderStyle (mode == 3 ? juce::Slider::TwoValueHorizontal : juce::Slider::LinearHorizontal);

    // Exact starts from the host's current tempo.
    if (mode == 2)
        bpmSlider.setValue (juce::jlimit (bpmSlider.getMinimum(), bpmSlider.getMaximum(), lastHostBpm),
                            juce::dontSendNotification);

    // resized updates the tempo button's visibility and text for the new mode.
    resized();
}

juce::String BridgeAudioProcessorEditor::bpmButtonText() const
{
    // Rounded as the request rounds them.
    const auto whole = [] (double v) { return juce::String ((juce::int64) std::llround (v)); };

    // In Range mode the text reads low, a dash, then high, such as "90–140 BPM". Otherwise it is
    // the single value.
    if (bpmModeFilter.getSelectedId() == 3)
        return whole (bpmSlider.getMinValue()) + juce::String::fromUTF8 ("\xe2\x80\x93") + whole (bpmSlider.getMaxValue())
               + " BPM";

    return whole (bpmSlider.getValue()) + " BPM";
}

void BridgeAudioProcessorEditor::showBpmPopup()
{
    // Mode 1 means no tempo filter, so there is nothing to edit.
    const int mode = bpmModeFilter.getSelectedId();

    // A call-out box needs a screen to open on.
    if (mode == 1 || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;

    // bpmPopup.show takes ownership of the panel. The raw popup pointer the slider callbacks
    // capture lives exactly as long as the slider that holds them.
    auto panel = std::make_unique<BpmPanel>();
    panel->setLookAndFeel (&lookAndFeel);

    auto* popup = panel.get();
    auto& slider = panel->slider;
    const bool range = mode == 3;
    // The filter's own range: the pop-up can show no tempo the search would not use.
    slider.setRange (bpmSlider.getMinimum(), bpmSlider.getMaximum(), 1.0);
    slider.setSliderStyle (range ? juce::Slider::TwoValueHorizontal : juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The arrow keys step an exact tempo by one.
    slider.setWantsKeyboardFocus (! range);

    if (range)
        slider.setMinAndMaxValues (bpmSlider.getMinValue(), bpmSlider.getMaxValue(), juce::dontSendNotification);
    else
        slider.setValue (bpmSlider.getValue(), juce::dontSendNotification);

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);

    // A wheel movement also starts a drag, so it too waits for onDragEnd before searching.
    slider.onDragStart = [popup] { popup->dragging = true; };

    // Each change is written into the editor's bpmSlider first, then copied back to the pop-up.
    slider.onValueChange = [safeThis, popup, range]
    {
        if (safeThis == nullptr)
            return;

        auto& model = safeThis->bpmSlider;
        auto& shown = popup->slider;

        // The pop-up then shows what the filter holds.
        if (range)
        {
            setTempoBounds (model, shown.getMinValue(), shown.getMaxValue());
            shown.setMinAndMaxValues (model.getMinValue(), model.getMaxValue(), juce::dontSendNotification);
        }
        else
        {
            model.setValue (shown.getValue(), juce::dontSendNotification);
            shown.setValue (model.getValue(), juce::dontSendNotification);
        }

        // resized refreshes the tempo button's text to match the new value.
        safeThis->resized();

        // One search per drag, not one per intermediate value; a key searches at once.
        if (! popup->dragging)
            safeThis->beginSearch (1);
    };

    // Runs the single search that was held back during the drag.
    slider.onDragEnd = [safeThis, popup]
    {
        popup->dragging = false;

        if (safeThis != nullptr)
            safeThis->beginSearch (1);
    };

    // The pop-up is anchored to the tempo button's position on screen.
    bpmPopup.show (std::move (panel), bpmButton.getScreenBounds(), lookAndFeel);
}

} // namespace tovarine
