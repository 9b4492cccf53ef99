/*
 * Keeps the sign-in token in the desktop secret service through libsecret, under one schema with
 * two string attributes, the service identifier and the account URL. Each call opens a short-lived
 * SecretServiceSession, which connects only when a session bus exists and builds the attribute
 * table. After trying the secret service, each call reads or updates a process-wide map guarded by
 * a mutex. A token enters that map only when storing to the secret service failed or was skipped,
 * and a successful store removes any copy there.
 */
#include "platform/CredentialStore.h"
#include "platform/SessionBus_linux.h"

#include <libsecret/secret.h>

#include <map>
#include <mutex>

namespace tovarine
{

namespace
{

// Search, store and clear all use this one schema, built once on first use; the attribute names
// must match on every call, or a stored item would not be found again. The null-named entry ends
// the attribute list, and the zeros fill the struct's reserved fields.
const SecretSchema* tokenSchema()
{
    static const SecretSchema schema {
        TOVARINE_BUNDLE_ID ".Token",
        SECRET_SCHEMA_NONE,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
          { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
          { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return &schema;
}

// Tokens that could not go into the secret service: this process's memory only.
struct MemoryTokens
{
    std::mutex lock;
    // Keyed by memoryKey; a function-local static, so every CredentialStore shares it until the
    // process exits.
    std::map<juce::String, juce::String> tokens;

    static MemoryTokens& get()
    {
        static MemoryTokens instance;
        return instance;
    }
};

juce::String memoryKey (const juce::String& service, const juce::String& account)
{
    // The newline keeps pairs apart that would otherwise join to the same text: service "a" with
    // account "bc" and service "ab" with account "c" give different keys.
    return service + "\n" + account;
}

struct SecretServiceSession
{
    SecretService* service = nullptr;
    GHashTable* attributes = nullptr;

    // Either member may stay null: without a session bus nothing is tried, and a failed connection
    // leaves service null, so callers check isOpen first. The error is dropped, as any failure
    // just means the memory fallback.
    SecretServiceSession (const juce::String& serviceName, const juce::String& account)
    {
        if (! sessionBusExists())
            return;

        GError* error = nullptr;
        service = secret_service_get_sync (SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        g_clear_error (&error);

        attributes = secret_attributes_build (tokenSchema(),
                                              "service", serviceName.toRawUTF8(),
                                              "account", account.toRawUTF8(),
                                              nullptr);
    }

    // Releases only what the constructor obtained.
    ~SecretServiceSession()
    {
        if (attributes != nullptr)
            g_hash_table_unref (attributes);

        if (service != nullptr)
            g_object_unref (service);
    }

    bool isOpen() const { return service != nullptr && attributes != nullptr; }

    // True when the default keyring exists and is unlocked, so storing needs no prompt.
    bool defaultCollectionIsUnlocked() const
    {
        GError* error = nullptr;
        // Looks up the default alias without loading its items; an error, or no default collection
        // at all, counts as not unlocked, so saveToken keeps the token in memory.
        auto* collection = secret_collection_for_alias_sync (service, SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_NONE, nullptr, &error);
        g_clear_error (&error);

        if (collection == nullptr)
            return false;

        const bool unlocked = ! secret_collection_get_locked (collection);
        g_object_unref (collection);
        return unlocked;
    }

    JUCE_DECLARE_NON_COPYABLE (SecretServiceSession)
};

} // namespace

CredentialStore::CredentialStore (const juce::URL& serviceBaseUrl, const juce::String& serviceIdentifier)
    : service (serviceIdentifier),
      account (serviceBaseUrl.toString (false).trimCharactersAtEnd ("/"))
{
}

juce::String CredentialStore::loadToken() const
{
    // A new session per call; nothing is held between calls.
    SecretServiceSession session (service, account);

    if (session.isOpen())
    {
        GError* error = nullptr;
        // Without SECRET_SEARCH_UNLOCK a locked item comes back without its secret: no prompt.
        auto* items = secret_service_search_sync (session.service, tokenSchema(), session.attributes,
                                                  SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
        g_clear_error (&error);
        juce::String token;

        // Stops at the first item whose secret came back as text; locked items give a null secret
        // and are skipped, so several matching items still yield at most one token.
        for (auto* entry = items; entry != nullptr && token.isEmpty(); entry = entry->next)
        {
            if (auto* value = secret_item_get_secret (static_cast<SecretItem*> (entry->data)))
            {
                if (const auto* text = secret_value_get_text (value))
                    token = juce::String::fromUTF8 (text);

                secret_value_unref (value);
            }
        }

        g_list_free_full (items, g_object_unref);

        // No token from the secret service, or an empty stored string, falls through to the map,
        // where a token saved while the keyring was out of reach may be.
        if (token.isNotEmpty())
            return token;
    }

    auto& memory = MemoryTokens::get();
    const std::lock_guard<std::mutex> guard (memory.lock);
    const auto found = memory.tokens.find (memoryKey (service, account));
    return found != memory.tokens.end() ? found->second : juce::String();
}

void CredentialStore::saveToken (const juce::String& token)
{
    bool stored = false;
    SecretServiceSession session (service, account);

    // Without an unlocked default collection the store is not attempted and stored stays false.
    if (session.isOpen() && session.defaultCollectionIsUnlocked())
    {
        GError* error = nullptr;
        // Length -1 has libsecret measure the NUL-terminated UTF-8 text.
        auto* value = secret_value_new (token.toRawUTF8(), -1, "text/plain");
        stored = secret_service_store_sync (session.service, tokenSchema(), session.attributes,
                                            SECRET_COLLECTION_DEFAULT, ("Tovarine Bridge sign-in for " + account).toRawUTF8(),
                                            value, nullptr, &error);
        secret_value_unref (value);
        g_clear_error (&error);
    }

    auto& memory = MemoryTokens::get();
    const std::lock_guard<std::mutex> guard (memory.lock);

    // After a successful store the memory copy is dropped; after a failure the memory copy
    // replaces any older one, though loadToken still reads a keyring item first if one is there.
    if (stored)
        memory.tokens.erase (memoryKey (service, account));
    else
        memory.tokens[memoryKey (service, account)] = token;
}

void CredentialStore::deleteToken()
{
    SecretServiceSession session (service, account);

    if (session.isOpen())
    {
        GError* error = nullptr;
        // Clears every item matching both attributes; the result is ignored and the memory copy is
        // removed either way.
        secret_service_clear_sync (session.service, tokenSchema(), session.attributes, nullptr, &error);
        g_clear_error (&error);
    }

    auto& memory = MemoryTokens::get();
    const std::lock_guard<std::mutex> guard (memory.lock);
    memory.tokens.erase (memoryKey (service, account));
}

} // namespace tovarine
