/*
 * Defines the sign-in panel type and the editor's account methods; the panel, when present, covers
 * the whole editor.
 */
#include "plugin/PluginEditor.h"

namespace tovarine
{

class SignInPanel : public juce::Component
{
};

void BridgeAudioProcessorEditor::layoutSignInPanel()
{
    if (signInPanel != nullptr)
        signInPanel->setBounds (getLocalBounds());
}

void BridgeAudioProcessorEditor::showSignIn() {}
void BridgeAudioProcessorEditor::beginAuthentication (juce::String, juce::String) {}
void BridgeAudioProcessorEditor::refreshAccount() {}
void BridgeAudioProcessorEditor::accountButtonClicked() {}

} // namespace tovarine

// Defined here, where SignInPanel is a complete type, so a unique_ptr to it can be destroyed.
void std::default_delete<tovarine::SignInPanel>::operator() (tovarine::SignInPanel* panel) const
{
    delete panel;
}
