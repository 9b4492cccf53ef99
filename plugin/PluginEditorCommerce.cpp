/*
 * Defines the pack confirmation card and the editor's download methods; the card, when present,
 * covers the whole editor.
 */
#include "plugin/PluginEditor.h"

namespace tovarine
{

class PackConfirmation : public juce::Component
{
};

void BridgeAudioProcessorEditor::layoutPackConfirmation()
{
    if (packConfirmation != nullptr)
        packConfirmation->setBounds (getLocalBounds());
}

void BridgeAudioProcessorEditor::requestDownload (const Sound&) {}
void BridgeAudioProcessorEditor::downloadSample (const Sound&) {}
void BridgeAudioProcessorEditor::confirmPackDownload (const Sound&) {}
void BridgeAudioProcessorEditor::downloadPack (const Sound&, int) {}

} // namespace tovarine

// Defined here, where PackConfirmation is a complete type, so a unique_ptr to it can be destroyed.
void std::default_delete<tovarine::PackConfirmation>::operator() (tovarine::PackConfirmation* card) const
{
    delete card;
}
