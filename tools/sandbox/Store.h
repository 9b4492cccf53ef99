#pragma once

#include "Catalogue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;

namespace tovarine::sandbox
{

using OwnedSet = std::unordered_set<std::int64_t>;

struct Account
{
    std::int64_t id = 0;
    std::string email;
    int credits = 0;
};

enum class ChargeOutcome { charged, alreadyOwned, insufficientCredits, priceChanged, failed };

struct ChargeResult
{
    ChargeOutcome outcome = ChargeOutcome::failed;
    int charged = 0;
    int price = 0;
    int balance = 0;
};

// Accounts, tokens, credits, ownership and activity in one SQLite database. All calls are thread-safe:
// one connection behind one lock, so every purchase is a single serialised transaction and two
// purchases of the same item can never both charge.
class Store
{
public:
    ~Store();

    // Opens (and on first use creates) the database in the data folder. Returns null with a message on failure.
    static std::unique_ptr<Store> open (const std::string& path, std::string& error);

    std::optional<Catalogue> loadCatalogue();
    bool saveCatalogue (const Catalogue& catalogue, std::uint64_t seed);

    bool hasAccount (const std::string& email);
    // Creates the account, or resets its password and credits when it exists.
    std::optional<Account> putAccount (const std::string& email, const std::string& password, int credits);
    std::optional<Account> checkPassword (const std::string& email, const std::string& password);
    std::optional<Account> account (std::int64_t accountId);

    std::string issueToken (std::int64_t accountId);
    std::optional<std::int64_t> accountForToken (const std::string& token);

    std::shared_ptr<const OwnedSet> owned (std::int64_t accountId);
    bool grantForFree (std::int64_t accountId, const std::vector<std::int64_t>& sampleIds);

    // Charges `price` and grants every sample not owned yet, all or nothing.
    ChargeResult purchaseSample (std::int64_t accountId, std::int64_t sampleId, int price);
    // expectedPrice is what the buyer agreed to; quote is recomputed inside the transaction.
    ChargeResult purchasePack (std::int64_t accountId, const PackRecord& pack, const Catalogue& catalogue, int expectedPrice);
    int packPrice (std::int64_t accountId, const PackRecord& pack, const Catalogue& catalogue);

    bool recordActivity (std::int64_t accountId, const nlohmann::json& event);
    nlohmann::json activityFor (std::int64_t accountId);

private:
    explicit Store (sqlite3* db);
    bool exec (const char* sql);
    void loadMirrors();
    int packPriceLocked (const OwnedSet& owned, const PackRecord& pack, const Catalogue& catalogue) const;
    std::optional<Account> accountLocked (std::int64_t accountId);

    sqlite3* db = nullptr;
    std::mutex lock;
    std::unordered_map<std::string, std::int64_t> tokenAccounts;   // token hash -> account
    std::unordered_map<std::int64_t, std::shared_ptr<const OwnedSet>> ownership;
};

// Price of a pack: half the prices of the samples the buyer does not own yet, rounded up.
int packPriceFor (const OwnedSet& owned, const PackRecord& pack, const Catalogue& catalogue);

} // namespace tovarine::sandbox
