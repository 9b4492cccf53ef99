/*
 * Builds a result row whose callbacks lead back to the editor: toggling its preview, opening a
 * pack, requesting a download, showing short status text and filtering by a label.
 */
#include "plugin/PluginEditor.h"

namespace tovarine
{

std::unique_ptr<ResultRow> BridgeAudioProcessorEditor::makeResultRow (Sound sound)
{
    // Every callback checks this pointer first, so a row that outlives the editor calls nothing
    // once the editor is deleted.
    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);

    auto row = std::make_unique<ResultRow> (
        std::move (sound),
        [safeThis] (ResultRow* r)
        {
            if (safeThis != nullptr)
                safeThis->togglePreview (r, 0.0);
        },
        [] (ResultRow*, double) {},
        [] (ResultRow*, int) {},
        [safeThis] (const Sound& packSound)
        {
            if (safeThis != nullptr)
                safeThis->openPack (packSound);
        },
        [safeThis] (const Sound& s)
        {
            if (safeThis != nullptr)
                safeThis->requestDownload (s);
        },
        [safeThis] (const juce::String& text)
        {
            if (safeThis != nullptr)
                safeThis->showTransientStatus (text, 4000.0);
        });

    row->onLabelFilter = [safeThis] (const juce::String& name)
    {
        if (safeThis != nullptr)
            safeThis->filterByLabel (name);
    };

    return row;
}

void BridgeAudioProcessorEditor::togglePreview (ResultRow*, double) {}

} // namespace tovarine
