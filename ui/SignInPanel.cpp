/*
 * Shows a sign-in card centred over a dimmed window, with email and password fields, Sign In and
 * Cancel buttons, a close button, a message line and a link to the sign-up page. Every way out
 * goes through onDone. Cancel, close and a bare Escape report (false, empty, empty). submit
 * reports (true, email, password) only when both fields hold text, and it first switches the panel
 * busy. While busy, further submits are ignored and the fields and Sign In button stay disabled
 * until setBusy(false) is called. Layout and painting both start from cardBounds, so every child
 * sits at a fixed offset inside the 460 by 394 card.
 */
#include "ui/SignInPanel.h"

namespace tovarine
{

namespace
{
// Gives a field the shared font, colours and the panel's own look; because that look is a member
// of the panel, the destructor must detach it from both fields again.
void setUpField (juce::TextEditor& field, TovarineLookAndFeel& lookAndFeel, const juce::String& hint)
{
    field.setFont (lookAndFeel.font (15.0f, false));
    field.setLookAndFeel (&lookAndFeel);
    field.setColour (juce::TextEditor::textColourId, design::midnight);
    field.setColour (juce::TextEditor::backgroundColourId, design::grey1);
    field.setJustification (juce::Justification::centredLeft);
    field.setTextToShowWhenEmpty (hint, design::midnight);
}
} // namespace

SignInPanel::SignInPanel (DoneCallback onDoneToUse, const juce::URL& serviceBaseUrl)
    // The link gets its address at construction: assigning a URL over another copies an
    // empty body with a null memcpy in the framework, which the sanitizers stop.
    : signUpLink ("New to Tovarine Sounds? Sign up", serviceBaseUrl.getChildURL ("accounts/signup/")),
      onDone (std::move (onDoneToUse))
{
    // Not opaque, because paint covers the whole panel with a translucent dark layer and the
    // window behind must still be drawn.
    setOpaque (false);
    // Needs keyboard focus so that keyPressed receives Escape.
    setWantsKeyboardFocus (true);

    for (auto* child : std::initializer_list<juce::Component*> { &title, &subtitle, &emailCaption, &passwordCaption,
                                                                 &emailField, &passwordField, &signInButton,
                                                                 &cancelButton, &message, &signUpLink, &closeButton })
        addAndMakeVisible (child);

    title.setText ("Sign in to Tovarine Sounds", juce::dontSendNotification);
    // The subtitle takes the domain from serviceBaseUrl, so a different base URL changes the text
    // with no other edit.
    subtitle.setText ("Use the same account as " + serviceBaseUrl.getDomain() + ".", juce::dontSendNotification);
    emailCaption.setText ("Email", juce::dontSendNotification);
    passwordCaption.setText ("Password", juce::dontSendNotification);

    configureLabel (title, 24.0f, design::white, true);
    title.setJustificationType (juce::Justification::centred);
    configureLabel (subtitle, 13.0f, design::grey2, false);
    subtitle.setJustificationType (juce::Justification::centred);
    configureLabel (message, 14.0f, design::white, false);
    configureLabel (emailCaption, 11.0f, design::grey2, true);
    configureLabel (passwordCaption, 11.0f, design::grey2, true);

    setUpField (emailField, lookAndFeel, "Email");
    setUpField (passwordField, lookAndFeel, "Password");
    passwordField.setPasswordCharacter ((juce::juce_wchar) 0x2022);

    // Return in the email field only moves focus on; Return in the password field takes the same
    // path as the Sign In button.
    emailField.onReturnKey = [this] { passwordField.grabKeyboardFocus(); };
    passwordField.onReturnKey = [this] { submit(); };

    signInButton.setColour (juce::TextButton::buttonColourId, design::accent);
    signInButton.setColour (juce::TextButton::textColourOffId, design::midnight);
    signInButton.onClick = [this] { submit(); };

    cancelButton.setColour (juce::TextButton::buttonColourId, design::midnight);
    cancelButton.setColour (juce::TextButton::textColourOffId, design::white);
    // Cancel and close report "not submitted" with empty strings, exactly as Escape does.
    cancelButton.onClick = [this] { onDone (false, {}, {}); };

    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, design::grey2);
    closeButton.setTooltip ("Close sign in");
    closeButton.onClick = [this] { onDone (false, {}, {}); };

    signUpLink.setColour (juce::HyperlinkButton::textColourId, design::white);
    signUpLink.setFont (lookAndFeel.font (16.0f, true), true, juce::Justification::horizontallyCentred);
    signUpLink.setTooltip ("Create your Tovarine Sounds account in your browser");
    // Runs on every button state change, so the link turns accent while the mouse is over it and
    // white again once the mouse leaves.
    signUpLink.onStateChange = [this]
    {
        signUpLink.setColour (juce::HyperlinkButton::textColourId, signUpLink.isOver() ? design::accent : design::white);
    };
}

SignInPanel::~SignInPanel()
{
    // The fields use the panel's own look, which is destroyed before them.
    emailField.setLookAndFeel (nullptr);
    passwordField.setLookAndFeel (nullptr);
}

void SignInPanel::submit()
{
    // A second click or Return while a request is out does nothing, so onDone(true, ...) fires
    // once per attempt until setBusy(false).
    if (busy)
        return;

    // The email is trimmed but the password is taken exactly as typed, so spaces around the
    // password are sent.
    const auto email = emailField.getText().trim();
    const auto password = passwordField.getText();

    if (email.isNotEmpty() && password.isNotEmpty())
    {
        // Busy is set before onDone is called, so anything the callback writes straight away
        // through showMessage or setBusy replaces the "Checking" text.
        setBusy (true);
        onDone (true, email, password);
        return;
    }

    // setBusy(false) clears the message line, which is then filled with the prompt; focus goes to
    // the password field even when the email is the empty one.
    setBusy (false);
    message.setText ("Enter your email and password to sign in.", juce::dontSendNotification);
    focusPassword();
}

void SignInPanel::setBusy (bool isBusy)
{
    // setBusy(false) also erases whatever the message line shows, so an error must be shown with
    // showMessage after it, not before.
    busy = isBusy;
    emailField.setEnabled (! busy);
    passwordField.setEnabled (! busy);
    signInButton.setEnabled (! busy);
    signInButton.setButtonText (busy ? "Signing in..." : "Sign In");
    message.setText (busy ? "Checking your details..." : juce::String(), juce::dontSendNotification);
}

void SignInPanel::showMessage (const juce::String& text)
{
    message.setText (text, juce::dontSendNotification);
}

void SignInPanel::focusPassword()
{
    // Does nothing while the panel is not on screen.
    if (isShowing())
        passwordField.grabKeyboardFocus();
}

bool SignInPanel::keyPressed (const juce::KeyPress& key)
{
    // Only a bare Escape closes the panel; with a modifier held, false is returned and the key
    // goes on to other listeners.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        onDone (false, {}, {});
        return true;
    }

    return false;
}

juce::Rectangle<int> SignInPanel::cardBounds() const
{
    // Centres the card. If the panel is smaller than the card the offsets go negative, for example
    // width 400 gives x = (400 - 460) / 2 = -30, and the card is cut off on both sides.
    return { (getWidth() - cardWidth) / 2, (getHeight() - cardHeight) / 2, cardWidth, cardHeight };
}

void SignInPanel::resized()
{
    const auto card = cardBounds();
    const auto place = [&card] (juce::Component& child, int x, int y, int w, int h)
    { child.setBounds (card.getX() + x, card.getY() + y, w, h); };

    // The offsets are relative to the card's top-left corner. The close button spans 428 to 452,
    // which leaves 8 pixels inside the 460-wide card.
    place (closeButton, 428, 6, 24, 24);
    place (title, 30, 24, 400, 34);
    place (subtitle, 30, 58, 400, 28);
    place (emailCaption, 30, 96, 400, 18);
    place (emailField, 30, 114, 400, 42);
    place (passwordCaption, 30, 168, 400, 18);
    place (passwordField, 30, 186, 400, 42);
    // The two buttons span 108 to 240 and 252 to 352, with a 12-pixel gap between them.
    place (signInButton, 108, 250, 132, 44);
    place (cancelButton, 252, 250, 100, 44);
    place (message, 30, 302, 400, 28);
    place (signUpLink, 30, 330, 400, 28);
}

void SignInPanel::paint (juce::Graphics& g)
{
    const auto card = cardBounds();

    // Dims the whole panel, not just the card, so the window underneath looks blocked.
    g.fillAll (design::black.withAlpha ((juce::uint8) 0xB8));
    juce::DropShadow (design::black.withAlpha ((juce::uint8) 0x8C), 24, {}).drawForRectangle (g, card);
    g.setColour (design::surface);
    g.fillRoundedRectangle (card.toFloat(), 18.0f);
    g.setColour (design::white.withAlpha ((juce::uint8) 0x29));
    // The outline starts half a pixel inside and is one pixel smaller than the card (459 by 393
    // against 460 by 394), so the 1-pixel stroke falls exactly on the card's inner edge.
    g.drawRoundedRectangle ((float) card.getX() + 0.5f, (float) card.getY() + 0.5f, 459.0f, 393.0f, 18.0f, 1.0f);
}

} // namespace tovarine
