/*
 * Shows a filter button whose pop-up menu toggles one choice per opening and keeps every selected
 * id in selectedIds. createChoicesMenu numbers choices by index + 1 and adds a clear item at
 * clearItemId; applyMenuResult maps a chosen result back to a choice id, toggles or clears it,
 * relabels the button, then calls onChange. The label reads "All" when nothing is selected, the
 * single choice's title when one is, and a count in brackets when several are.
 */
#include "ui/MultiSelectFilter.h"

#include "design/TovarineLookAndFeel.h"

namespace tovarine
{

MultiSelectFilter::MultiSelectFilter (const juce::String& name)
    : juce::TextButton (name), filterName (name)
{
    setColour (juce::TextButton::buttonColourId, design::surface);
    setColour (juce::TextButton::textColourOffId, design::white);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    onClick = [this] { showChoices(); };
    refreshLabel();
}

void MultiSelectFilter::refreshLabel()
{
    juce::String text;

    if (selectedIds.isEmpty())
    {
        text = filterName + ": All";
    }
    else if (selectedIds.size() == 1)
    {
        // The raw id is shown when no loaded choice has that id.
        auto title = selectedIds[0];

        for (const auto& choice : choices)
        {
            if (choice.id == selectedIds[0])
            {
                title = choice.title;
                break;
            }
        }

        text = filterName + ": " + title;
    }
    else
    {
        // For example, three selected genres read "Genre (3)".
        text = filterName + " (" + juce::String (selectedIds.size()) + ")";
    }

    if (getButtonText() != text)
        setButtonText (text);
}

juce::PopupMenu MultiSelectFilter::createChoicesMenu() const
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    // The clear item is disabled while nothing is selected; its id sits far above any choice's
    // index + 1.
    menu.addItem (clearItemId, "Clear " + filterName.toLowerCase() + " filter", ! selectedIds.isEmpty(), false);
    menu.addSeparator();

    // The placeholder is disabled, so its id 1 can never come back as a result.
    if (choices.empty())
        menu.addItem (1, "No options available", false, false);

    for (size_t k = 0; k < choices.size(); ++k)
        menu.addItem ((int) k + 1, choices[k].title, true, selectedIds.contains (choices[k].id));

    return menu;
}

void MultiSelectFilter::applyMenuResult (int result)
{
    if (result == clearItemId)
    {
        selectedIds.clear();
    }
    else if (result >= 1 && result <= (int) choices.size())
    {
        // Result 2, for example, toggles choices[1].
        const auto& id = choices[(size_t) result - 1].id;

        if (selectedIds.contains (id))
            selectedIds.removeString (id);
        else
            selectedIds.add (id);
    }
    else
    {
        // An unknown result changes nothing and does not call onChange.
        return;
    }

    refreshLabel();

    if (onChange)
        onChange();
}

void MultiSelectFilter::showChoices()
{
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMaximumNumColumns (1)
                             .withMinimumWidth (getWidth())
                             .withStandardItemHeight (32);

    juce::Component::SafePointer<MultiSelectFilter> safeThis (this);
    createChoicesMenu().showMenuAsync (options, [safeThis] (int result)
    {
        // Dismissal, and a button deleted while the menu was open, both leave the selection
        // untouched.
        if (safeThis != nullptr && result != 0)
            safeThis->applyMenuResult (result);
    });
}

} // namespace tovarine
