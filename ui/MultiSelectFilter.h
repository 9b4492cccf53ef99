#pragma once

#include "service/CatalogueRecords.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace tovarine
{

// A filter button ("Genre", "Instrument", "Label") whose menu keeps several of the
// service's choices selected; each opening of the menu toggles one value. Message thread only.
class MultiSelectFilter : public juce::TextButton
{
public:
    explicit MultiSelectFilter (const juce::String& filterName);

    std::function<void()> onChange; // after every change the user makes
    juce::String filterName;
    std::vector<FilterChoice> choices;
    juce::StringArray selectedIds; // in the order they were selected

    void refreshLabel();
    void showChoices();

    // The menu showChoices opens, and what choosing one of its results does.
    juce::PopupMenu createChoicesMenu() const;
    void applyMenuResult (int result);

    static constexpr int clearItemId = 1000000;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiSelectFilter)
};

} // namespace tovarine
