// The sign-in token in the Windows Credential Manager, read back through the system's own
// calls as well as ours.
#include "platform/CredentialStore.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

namespace tovarine
{
namespace
{

const juce::String serviceId ("com.tovarine.bridge.tests");

// What the Credential Manager holds under a target name: the secret, or "<none>".
juce::String storedSecret (const juce::String& target, DWORD* persist = nullptr)
{
    PCREDENTIALW credential = nullptr;

    if (! CredReadW (target.toWideCharPointer(), CRED_TYPE_GENERIC, 0, &credential))
        return "<none>";

    // The blob is not NUL-terminated, so its byte size is passed as the length and its bytes are
    // read as UTF-8.
    const auto secret = juce::String::fromUTF8 (reinterpret_cast<const char*> (credential->CredentialBlob),
                                                (int) credential->CredentialBlobSize);
    if (persist != nullptr)
        *persist = credential->Persist;

    CredFree (credential);
    return secret;
}

TEST (CredentialManager, KeepsOneTokenPerServiceBaseUrl)
{
    // A host name beyond ASCII, as an account the system must keep apart from its neighbour.
    const juce::URL klaenge (juce::String::fromUTF8 ("https://kl\xc3\xa4nge.tovarine.test/"));
    const juce::URL sounds ("https://sounds.tovarine.test");
    // The target is the service id, a colon and the URL without its trailing slash, the same form
    // as the sounds target below.
    const auto klaengeTarget = serviceId + ":" + klaenge.toString (false).trimCharactersAtEnd ("/");
    const auto soundsTarget = serviceId + ":https://sounds.tovarine.test";

    CredentialStore first (klaenge, serviceId), second (sounds, serviceId);
    // Deleting first keeps entries left by an earlier run from deciding the results.
    first.deleteToken();
    second.deleteToken();
    EXPECT_EQ (first.loadToken(), "");

    const auto token = juce::String::fromUTF8 ("t\xc3\xb6ken-\xe2\x9c\x93-1");
    first.saveToken (token);
    second.saveToken ("other-token");

    DWORD persist = 0;
    EXPECT_EQ (storedSecret (klaengeTarget, &persist), token);
    // The token must be saved with local-machine persistence, not just for the logon session.
    EXPECT_EQ (persist, (DWORD) CRED_PERSIST_LOCAL_MACHINE);
    EXPECT_EQ (storedSecret (soundsTarget), "other-token");
    // A fresh store has nothing in memory, so this read has to come from the Credential Manager.
    EXPECT_EQ (CredentialStore (klaenge, serviceId).loadToken(), token) << "a new store reads what the last one saved";

    first.saveToken ("replaced");
    EXPECT_EQ (first.loadToken(), "replaced");
    EXPECT_EQ (storedSecret (klaengeTarget), "replaced");

    first.deleteToken();
    EXPECT_EQ (first.loadToken(), "");
    EXPECT_EQ (storedSecret (klaengeTarget), "<none>");
    EXPECT_EQ (storedSecret (soundsTarget), "other-token") << "deleting one service's token leaves the other's";

    second.deleteToken();
    EXPECT_EQ (storedSecret (soundsTarget), "<none>");
}

TEST (CredentialManager, ATokenTooLargeForItStaysInMemoryOnly)
{
    const juce::URL url ("https://large.tovarine.test");
    CredentialStore store (url, serviceId);
    store.deleteToken();

    // Each "x" is one byte in UTF-8, so the blob would be the size limit plus one byte, too large
    // for the system to hold.
    const auto large = juce::String::repeatedString ("x", CRED_MAX_CREDENTIAL_BLOB_SIZE + 1);
    store.saveToken (large);
    EXPECT_EQ (storedSecret (serviceId + ":https://large.tovarine.test"), "<none>");
    // The store still returns the token from memory, although nothing was written to the system.
    EXPECT_EQ (store.loadToken(), large);

    store.deleteToken();
    EXPECT_EQ (store.loadToken(), "");
}

} // namespace
} // namespace tovarine
