#pragma once

#include "design/TovarineLookAndFeel.h"
#include "ui/BrowserLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tovarine
{

// The sign-in card laid over the whole window. It only collects the email and
// password and shows progress; the window runs the request and decides what happens
// next through onDone (submitted, email, password). Message thread only.
class SignInPanel : public juce::Component
{
public:
    using DoneCallback = std::function<void (bool, juce::String, juce::String)>;

    // serviceBaseUrl names the host in the subtitle and is where the sign-up page lives.
    explicit SignInPanel (DoneCallback onDone,
                          const juce::URL& serviceBaseUrl = juce::URL (TOVARINE_SERVICE_BASE_URL));
    ~SignInPanel() override;

    // Checks the fields and hands them to onDone, unless a request is already running.
    void submit();
    void setBusy (bool isBusy);
    bool isBusy() const noexcept { return busy; }

    // The progress or error line under the buttons.
    void showMessage (const juce::String& text);
    juce::String getMessage() const { return message.getText(); }
    void focusPassword();

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    static constexpr int cardWidth = 460;
    static constexpr int cardHeight = 394;

private:
    friend class SignInPanelInspector;

    juce::Rectangle<int> cardBounds() const;

    juce::Label title;
    juce::Label subtitle;
    juce::Label emailCaption;
    juce::Label passwordCaption;
    juce::Label message;
    bool busy = false;
    TovarineLookAndFeel lookAndFeel { false };
    juce::TextEditor emailField;
    juce::TextEditor passwordField;
    juce::TextButton signInButton { "Sign In" };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton closeButton { juce::String (juce::CharPointer_UTF8 ("\xc3\x97")) };
    BrowserLink signUpLink;
    DoneCallback onDone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignInPanel)
};

} // namespace tovarine
