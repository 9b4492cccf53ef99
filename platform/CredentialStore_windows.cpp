// The token in the Windows Credential Manager: one generic credential per service base URL,
// local to this machine and user. Reading never prompts.
#include "platform/CredentialStore.h"

#include <windows.h>
#include <wincred.h>

#include <map>
#include <mutex>
#include <vector>

namespace tovarine
{

namespace
{

// Tokens the Credential Manager refused (no profile to store into, or a token beyond its
// size limit): this process's memory only.
struct MemoryTokens
{
    std::mutex lock;
    // Keyed by service and account joined with a newline; every CredentialStore shares it for the
    // life of the process.
    std::map<juce::String, juce::String> tokens;

    static MemoryTokens& get()
    {
        static MemoryTokens instance;
        return instance;
    }
};

// "com.tovarine.bridge:https://sounds.tovarine.com": the target name Credential Manager lists.
std::wstring targetName (const juce::String& service, const juce::String& account)
{
    // The three calls below must build this name the same way, or a saved credential would not be
    // read or deleted again.
    return (service + ":" + account).toWideCharPointer();
}

// Keeps the secret's bytes out of freed memory.
struct SecretBytes
{
    std::vector<char> bytes;

    // Copies the UTF-8 bytes without a terminating NUL; this copy is the blob CredWriteW receives.
    explicit SecretBytes (const juce::String& token)
        : bytes (token.toRawUTF8(), token.toRawUTF8() + token.getNumBytesAsUTF8()) {}

    // SecureZeroMemory is not optimised away, so the copy is wiped before the vector frees it.
    ~SecretBytes() { SecureZeroMemory (bytes.data(), bytes.size()); }
};

} // namespace

CredentialStore::CredentialStore (const juce::URL& serviceBaseUrl, const juce::String& serviceIdentifier)
    : service (serviceIdentifier),
      account (serviceBaseUrl.toString (false).trimCharactersAtEnd ("/"))
{
}

juce::String CredentialStore::loadToken() const
{
    PCREDENTIALW credential = nullptr;

    // A missing credential makes CredReadW fail, and the lookup falls through to memory.
    if (CredReadW (targetName (service, account).c_str(), CRED_TYPE_GENERIC, 0, &credential))
    {
        juce::String token;

        if (credential->CredentialBlobSize > 0 && credential->CredentialBlob != nullptr)
        {
            // The blob has no terminator, so its size is passed; it is wiped before CredFree
            // releases it.
            token = juce::String::fromUTF8 (reinterpret_cast<const char*> (credential->CredentialBlob),
                                            (int) credential->CredentialBlobSize);
            SecureZeroMemory (credential->CredentialBlob, credential->CredentialBlobSize);
        }

        CredFree (credential);

        if (token.isNotEmpty())
            return token;
    }

    auto& memory = MemoryTokens::get();
    const std::lock_guard<std::mutex> guard (memory.lock);
    const auto found = memory.tokens.find (service + "\n" + account);
    return found != memory.tokens.end() ? found->second : juce::String();
}

void CredentialStore::saveToken (const juce::String& token)
{
    bool stored = false;
    SecretBytes secret (token);

    // A token over the blob limit is never offered to CredWriteW and stays in memory instead.
    if (secret.bytes.size() <= CRED_MAX_CREDENTIAL_BLOB_SIZE)
    {
        auto target = targetName (service, account);
        std::wstring userName (account.toWideCharPointer());
        std::wstring comment (("Tovarine Bridge sign-in for " + account).toWideCharPointer());

        CREDENTIALW credential {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.UserName = userName.data();
        credential.Comment = comment.data();
        credential.CredentialBlobSize = (DWORD) secret.bytes.size();
        credential.CredentialBlob = reinterpret_cast<LPBYTE> (secret.bytes.data());
        // Kept for this user on this machine across logon sessions.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        stored = CredWriteW (&credential, 0) != FALSE;
    }

    auto& memory = MemoryTokens::get();
    const std::lock_guard<std::mutex> guard (memory.lock);

    // A successful write drops the memory copy; a failed one keeps the token in memory, replacing
    // any older one.
    if (stored)
        memory.tokens.erase (service + "\n" + account);
    else
        memory.tokens[service + "\n" + account] = token;
}

void CredentialStore::deleteToken()
{
    // The result is ignored: a credential that is not there needs no deleting.
    CredDeleteW (targetName (service, account).c_str(), CRED_TYPE_GENERIC, 0);

    auto& memory = MemoryTokens::get();
    const std::lock_guard<std::mutex> guard (memory.lock);
    memory.tokens.erase (service + "\n" + account);
}

} // namespace tovarine
