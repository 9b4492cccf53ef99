#pragma once

#include <juce_core/juce_core.h>

namespace tovarine
{

// Keeps the sign-in token between runs of the host: one item per service base URL
// in the operating system's credential store. Reading never prompts the user; an
// item that would need a prompt (a locked keyring) counts as absent, that is signed
// out. Where no credential store can be reached, the token lives in this process's
// memory only and is never written to a file. Message thread only.
class CredentialStore
{
public:
    explicit CredentialStore (const juce::URL& serviceBaseUrl,
                              const juce::String& serviceIdentifier = TOVARINE_BUNDLE_ID);

    juce::String loadToken() const;     // empty when signed out; the caller trims it
    void saveToken (const juce::String& token); // replaces any stored token
    void deleteToken();

private:
    juce::String service; // the reverse-domain identifier
    juce::String account; // the base URL as configured, no trailing slash
};

} // namespace tovarine
