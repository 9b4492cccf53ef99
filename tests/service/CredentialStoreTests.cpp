/*
 * Tests that the credential store keeps one sign-in token per service base URL in the desktop
 * Secret Service, and keeps it only in memory when no Secret Service can be reached. The first two
 * cases need the private keyring session set up by with-secret-service.sh. The helpers shell out
 * to secret-tool to count and look up items by the service and account attributes the store is
 * expected to write. They also scan the temporary HOME for the token in plain text. A fresh store
 * built with the same arguments is used to show that a saved token outlives the object that saved
 * it.
 */
#include "platform/CredentialStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovarine
{
namespace
{

// These cases run inside with-secret-service.sh: a private D-Bus session with an
// unlocked "login" keyring in a temporary HOME.
const juce::URL serviceUrl ("https://sounds.tovarine.test");
const juce::String serviceId ("com.tovarine.bridge.tests");

// Returns everything secret-tool printed on standard output. If it cannot start, a marker text is
// returned instead, which equals no expected token, so a comparison fails rather than matching
// empty output.
juce::String runSecretTool (const juce::StringArray& arguments)
{
    juce::ChildProcess tool;
    juce::StringArray command { "secret-tool" };
    command.addArray (arguments);

    if (! tool.start (command, juce::ChildProcess::wantStdOut))
        return "<secret-tool did not start>";

    const auto output = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (10000);
    return output;
}

// The account attribute searched for is the main service base URL. Items saved under the staging
// URL are therefore not counted.
int storedItemCount()
{
    // "search --all" prints one "[/org/freedesktop/secrets/...]" line per item.
    int items = 0;

    for (const auto& line : juce::StringArray::fromLines (runSecretTool ({ "search", "--all", "service", serviceId,
                                                                           "account", "https://sounds.tovarine.test" })))
        if (line.startsWith ("[/"))
            ++items;

    return items;
}

// Walks every file under HOME recursively and skips files of 10 MiB or more, so none is loaded
// whole. It returns true as soon as any file's text contains the secret.
bool anyFileUnderHomeContains (const juce::String& secret)
{
    const juce::File home (juce::String (std::getenv ("HOME")));

    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFiles))
        if (entry.getFile().getSize() < 10 * 1024 * 1024 && entry.getFile().loadFileAsString().contains (secret))
            return true;

    return false;
}

bool secretServiceRunning()
{
    // Only the presence of the two variables is checked, not their values.
    return std::getenv ("DBUS_SESSION_BUS_ADDRESS") != nullptr && std::getenv ("TOVARINE_TEST_SECRET_SERVICE") != nullptr;
}

TEST (CredentialStore, KeepsOneTokenPerServiceInTheSecretService)
{
    ASSERT_TRUE (secretServiceRunning()) << "run through with-secret-service.sh";

    CredentialStore store (serviceUrl, serviceId);
    EXPECT_TRUE (store.loadToken().isEmpty()) << "absent means signed out";

    store.saveToken ("first-token-1111");
    store.saveToken ("second-token-2222");

    // A separate store with the same URL and id must read the second token. This shows the value
    // is held outside the first store object.
    EXPECT_EQ (CredentialStore (serviceUrl, serviceId).loadToken(), "second-token-2222");
    // Two saves must leave a single item. The later save replaces the first rather than adding a
    // second item.
    EXPECT_EQ (storedItemCount(), 1) << "saving replaces the item";
    EXPECT_EQ (runSecretTool ({ "lookup", "service", serviceId, "account", "https://sounds.tovarine.test" }), "second-token-2222");

    // Another service base URL is another item.
    CredentialStore staging (juce::URL ("https://staging.tovarine.test"), serviceId);
    EXPECT_TRUE (staging.loadToken().isEmpty());
    staging.saveToken ("staging-token-3333");
    // The staging save must leave the main URL's item untouched, because its account attribute
    // differs.
    EXPECT_EQ (store.loadToken(), "second-token-2222");

    EXPECT_FALSE (anyFileUnderHomeContains ("second-token-2222")) << "the keyring holds it encrypted";

    store.deleteToken();
    EXPECT_TRUE (CredentialStore (serviceUrl, serviceId).loadToken().isEmpty());
    // Deleting removes the keyring item itself, while the staging item stays.
    EXPECT_EQ (storedItemCount(), 0);
    EXPECT_EQ (staging.loadToken(), "staging-token-3333");
}

TEST (CredentialStore, ALockedKeyringReadsAsSignedOutWithoutAPrompt)
{
    ASSERT_TRUE (secretServiceRunning()) << "run through with-secret-service.sh";

    CredentialStore store (serviceUrl, serviceId);
    store.saveToken ("locked-away-4444");
    ASSERT_EQ (store.loadToken(), "locked-away-4444");

    // Locks the login collection directly over D-Bus, bypassing the store. This way the store
    // finds it locked on its next read.
    juce::ChildProcess lock;
    ASSERT_TRUE (lock.start (juce::StringArray { "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                                                 "--object-path", "/org/freedesktop/secrets",
                                                 "--method", "org.freedesktop.Secret.Service.Lock",
                                                 "['/org/freedesktop/secrets/collection/login']" }));
    ASSERT_TRUE (lock.waitForProcessToFinish (10000));

    // A read that raised an unlock prompt would block waiting for a user. Returning empty in under
    // five seconds therefore shows that the store declined the locked item instead.
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (store.loadToken().isEmpty());
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u) << "a prompt would wait";
}

TEST (CredentialStore, WithoutASecretServiceTheTokenStaysInMemoryOnly)
{
    // A bus address where nothing listens: the secret service cannot be reached.
    setenv ("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovarine-bus", 1);
    test::ScopedTemporaryHome home;

    CredentialStore store (serviceUrl, serviceId);
    EXPECT_TRUE (store.loadToken().isEmpty());

    store.saveToken ("memory-token-5555");
    // A second store sees the first store's token, so the in-memory fallback is shared by key
    // rather than held per object. The staging URL still reads empty.
    EXPECT_EQ (CredentialStore (serviceUrl, serviceId).loadToken(), "memory-token-5555");
    EXPECT_TRUE (CredentialStore (juce::URL ("https://staging.tovarine.test"), serviceId).loadToken().isEmpty());
    EXPECT_FALSE (anyFileUnderHomeContains ("memory-token-5555"));

    store.deleteToken();
    EXPECT_TRUE (CredentialStore (serviceUrl, serviceId).loadToken().isEmpty());
}

} // namespace
} // namespace tovarine
