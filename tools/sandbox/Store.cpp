/*
 * Keeps the sandbox marketplace in one SQLite file: the generated catalogue, accounts with
 * password hashes and credits, sign-in tokens, owned samples, a purchase ledger and activity
 * events. Two in-memory mirrors, token hash to account id and account id to owned set, are filled
 * once by loadMirrors at open and changed only after the matching write has committed, so token
 * and ownership checks never query the database. Each public method holds the one mutex `lock`
 * while it touches the connection or the mirrors, and accountLocked expects its caller to hold it
 * already. Owned sets are shared as immutable snapshots and replaced whole on every grant.
 */
#include "Store.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

namespace tovarine::sandbox
{

namespace
{
// Stored in meta as catalogue_version; loadCatalogue rejects any stored catalogue whose text
// differs from this number's decimal form, so changing it makes an older catalogue unreadable.
constexpr int schemaVersion = 2;

// IF NOT EXISTS lets this run on every open. COLLATE NOCASE makes the unique check, the upsert
// conflict and every `email = ?` lookup ignore ASCII case. The credits CHECK makes any write that
// would go negative fail. The ownership key (account_id, sample_id) makes a second plain INSERT of
// the same pair fail.
const char* const schema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS packs (
    id INTEGER PRIMARY KEY, title TEXT NOT NULL, slug TEXT NOT NULL, genre INTEGER NOT NULL, label INTEGER NOT NULL,
    purchases INTEGER NOT NULL, age_days INTEGER NOT NULL, preview_sample_id INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS samples (
    id INTEGER PRIMARY KEY, title TEXT NOT NULL, pack_id INTEGER NOT NULL REFERENCES packs(id), is_loop INTEGER NOT NULL,
    genre INTEGER NOT NULL, instrument INTEGER NOT NULL, label INTEGER NOT NULL, tonic INTEGER NOT NULL,
    quality INTEGER NOT NULL, bpm INTEGER NOT NULL, bars INTEGER NOT NULL, duration REAL NOT NULL,
    credit_cost INTEGER NOT NULL, purchases INTEGER NOT NULL, age_days INTEGER NOT NULL, voice_seed TEXT NOT NULL,
    gain REAL NOT NULL, waveform BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL,
    credits INTEGER NOT NULL CHECK (credits >= 0), created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens (
    token_hash TEXT PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id), created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS ownership (
    account_id INTEGER NOT NULL REFERENCES accounts(id), sample_id INTEGER NOT NULL, acquired_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, sample_id));
CREATE TABLE IF NOT EXISTS ledger (
    id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id), kind TEXT NOT NULL,
    item_id INTEGER NOT NULL, credits INTEGER NOT NULL, at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS activity (
    id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id), event TEXT NOT NULL,
    session_id TEXT NOT NULL, sequence INTEGER NOT NULL, payload TEXT NOT NULL, received_at INTEGER NOT NULL);
)sql";

// Seconds since the system clock's epoch; used for every created_at, acquired_at, at and
// received_at column.
std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

// One prepared statement, finalised on scope exit.
class Statement
{
public:
    // A failed prepare leaves `statement` null, which valid() reports; -1 makes SQLite read the
    // SQL up to its terminating NUL.
    Statement (sqlite3* db, const char* sql) { sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr); }
    ~Statement() { sqlite3_finalize (statement); }
    Statement (const Statement&) = delete;
    Statement& operator= (const Statement&) = delete;

    bool valid() const { return statement != nullptr; }
    Statement& bind (int index, std::int64_t value) { sqlite3_bind_int64 (statement, index, value); return *this; }
    // Without this overload an int argument would be ambiguous between the int64_t and double
    // overloads; it is bound as a 64-bit integer too.
    Statement& bind (int index, int value) { sqlite3_bind_int64 (statement, index, value); return *this; }
    Statement& bind (int index, double value) { sqlite3_bind_double (statement, index, value); return *this; }
    Statement& bind (int index, const std::string& value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries in a bind chain, such as
        // to_string results, may be destroyed before step().
        sqlite3_bind_text (statement, index, value.c_str(), static_cast<int> (value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob (int index, const std::string& value)
    {
        sqlite3_bind_blob (statement, index, value.data(), static_cast<int> (value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    std::string blob (int column) const
    {
        const auto* p = static_cast<const char*> (sqlite3_column_blob (statement, column));
        // A zero-length blob yields a null pointer, which becomes an empty string.
        return p != nullptr ? std::string (p, static_cast<size_t> (sqlite3_column_bytes (statement, column))) : std::string();
    }
    // step() is true only when a row is ready, for SELECT loops; run() also accepts completion,
    // for writes, and is false on any error, including constraint violations.
    bool step() { return sqlite3_step (statement) == SQLITE_ROW; }
    bool run() { const int rc = sqlite3_step (statement); return rc == SQLITE_DONE || rc == SQLITE_ROW; }
    // Clearing the bindings as well means a value left unbound in the next iteration is NULL
    // rather than the previous row's.
    void reset() { sqlite3_reset (statement); sqlite3_clear_bindings (statement); }
    std::int64_t integer (int column) const { return sqlite3_column_int64 (statement, column); }
    double real (int column) const { return sqlite3_column_double (statement, column); }
    std::string text (int column) const
    {
        const auto* p = sqlite3_column_text (statement, column);
        // Built from a C string, so the text ends at the first NUL byte.
        return p != nullptr ? std::string (reinterpret_cast<const char*> (p)) : std::string();
    }

private:
    sqlite3_stmt* statement = nullptr;
};

// SHA-256 of the token, hex-encoded to 64 characters; only this hash is written to the tokens
// table and kept in the mirror.
std::string tokenHash (const std::string& token)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256 (digest, reinterpret_cast<const unsigned char*> (token.data()), token.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex (hex, sizeof (hex), digest, sizeof (digest));
    return hex;
}

// Waveforms are stored as thousandths in 16-bit little-endian words: compact and quick to load.
std::string waveformBlob (const std::vector<float>& waveform)
{
    std::string blob;
    for (float v : waveform)
    {
        const auto q = static_cast<std::uint16_t> (std::lround (std::clamp (v, 0.0f, 1.0f) * 1000.0f));
        blob += static_cast<char> (q & 0xff);
        blob += static_cast<char> (q >> 8);
    }
    return blob;
}

std::vector<float> waveformFrom (const std::string& blob)
{
    // Dividing by two drops a trailing odd byte; the bytes 0xC9, 0x01 decode to 457 and then
    // 0.457.
    std::vector<float> values (blob.size() / 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float> (static_cast<unsigned char> (blob[2 * i]) | (static_cast<unsigned char> (blob[2 * i + 1]) << 8)) / 1000.0f;
    return values;
}

// A rollback on every exit that did not commit.
class Transaction
{
public:
    explicit Transaction (sqlite3* database) : db (database)
    {
        // IMMEDIATE takes the write lock at the start, so later writes in the transaction do not
        // hit a lock upgrade. If BEGIN fails, active stays false: ok() reports it, commit()
        // returns false and the destructor issues no rollback.
        active = sqlite3_exec (db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction()
    {
        if (active)
            sqlite3_exec (db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool ok() const { return active; }
    bool commit()
    {
        // When COMMIT fails, active stays true so the destructor rolls the transaction back.
        if (! active || sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        active = false;
        return true;
    }

private:
    sqlite3* db;
    bool active = false;
};
} // namespace

// Sums the cost of the pack's samples the account does not own and halves it, rounding up: unowned
// costs 3, 5 and 4 give 12 and a price of 6; a total of 7 gives 4; a fully owned pack gives 0.
// Every id in pack.sampleIds must resolve in the catalogue.
int packPriceFor (const OwnedSet& owned, const PackRecord& pack, const Catalogue& catalogue)
{
    int total = 0;
    for (auto id : pack.sampleIds)
        if (owned.count (id) == 0)
            total += catalogue.sample (id)->creditCost;
    return (total + 1) / 2;
}

// The Store owns the handle from here on; the destructor closes it.
Store::Store (sqlite3* database) : db (database) {}

Store::~Store()
{
    sqlite3_close (db);
}

// sodium_init comes first because password hashing, random tokens and token hashes all depend on
// it. FULLMUTEX opens the connection in serialized mode.
std::unique_ptr<Store> Store::open (const std::string& path, std::string& error)
{
    if (sodium_init() < 0)
    {
        error = "the password hashing library could not start";
        return nullptr;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
    {
        // The message is read before the close, because sqlite3_open_v2 may return a handle even
        // on failure and closing it discards the error.
        error = std::string ("cannot open ") + path + ": " + sqlite3_errmsg (db);
        sqlite3_close (db);
        return nullptr;
    }
    // Wrapped before the setup statements, so every early return below closes the handle through
    // ~Store.
    std::unique_ptr<Store> store (new Store (db));
    // Waits up to 5000 ms for a lock held by another connection before a statement reports busy.
    sqlite3_busy_timeout (db, 5000);
    if (! store->exec ("PRAGMA journal_mode=WAL") || ! store->exec ("PRAGMA synchronous=NORMAL")
        || ! store->exec ("PRAGMA foreign_keys=ON") || ! store->exec (schema))
    {
        error = std::string ("cannot prepare the database: ") + sqlite3_errmsg (db);
        return nullptr;
    }
    // Mirrors are filled only once the schema exists, since they read the tokens and ownership
    // tables.
    store->loadMirrors();
    return store;
}

bool Store::exec (const char* sql)
{
    return sqlite3_exec (db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void Store::loadMirrors()
{
    std::lock_guard<std::mutex> guard (lock);
    Statement tokens (db, "SELECT token_hash, account_id FROM tokens");
    while (tokens.step())
        tokenAccounts[tokens.text (0)] = tokens.integer (1);

    // Sets are built mutable first and then frozen into shared const snapshots; accounts with no
    // ownership rows get no entry and owned() returns the shared empty set for them.
    std::unordered_map<std::int64_t, OwnedSet> sets;
    Statement owned (db, "SELECT account_id, sample_id FROM ownership");
    while (owned.step())
        sets[owned.integer (0)].insert (owned.integer (1));
    for (auto& [account, set] : sets)
        ownership[account] = std::make_shared<const OwnedSet> (std::move (set));
}

// Returns nullopt when the version row is missing or differs, when pack or sample ids are not
// exactly 1, 2, 3 in order (ids 1, 2, 4 fail on the third row, which must be 3), when
// catalogue.pack finds no pack for a sample's packId, or when there are no samples. The
// consecutive ids let packId - 1 index the packs directly below.
std::optional<Catalogue> Store::loadCatalogue()
{
    std::lock_guard<std::mutex> guard (lock);
    Statement version (db, "SELECT value FROM meta WHERE key = 'catalogue_version'");
    if (! version.step() || version.text (0) != std::to_string (schemaVersion))
        return std::nullopt;

    Catalogue catalogue;
    Statement packs (db, "SELECT id, title, slug, genre, label, purchases, age_days, preview_sample_id FROM packs ORDER BY id");
    while (packs.step())
    {
        PackRecord p;
        p.id = packs.integer (0);
        p.title = packs.text (1);
        p.slug = packs.text (2);
        p.genre = static_cast<int> (packs.integer (3));
        p.label = static_cast<int> (packs.integer (4));
        p.purchases = static_cast<int> (packs.integer (5));
        p.ageDays = static_cast<int> (packs.integer (6));
        p.previewSampleId = packs.integer (7);
        if (p.id != static_cast<std::int64_t> (catalogue.packs.size()) + 1)
            return std::nullopt;
        catalogue.packs.push_back (std::move (p));
    }

    Statement samples (db, "SELECT id, title, pack_id, is_loop, genre, instrument, label, tonic, quality, bpm, bars, duration, "
                           "credit_cost, purchases, age_days, voice_seed, gain, waveform FROM samples ORDER BY id");
    while (samples.step())
    {
        SampleRecord s;
        s.id = samples.integer (0);
        s.title = samples.text (1);
        s.packId = samples.integer (2);
        s.isLoop = samples.integer (3) != 0;
        s.genre = static_cast<int> (samples.integer (4));
        s.instrument = static_cast<int> (samples.integer (5));
        s.label = static_cast<int> (samples.integer (6));
        s.tonic = static_cast<int> (samples.integer (7));
        s.quality = static_cast<int> (samples.integer (8));
        s.bpm = static_cast<int> (samples.integer (9));
        s.bars = static_cast<int> (samples.integer (10));
        s.duration = samples.real (11);
        s.creditCost = static_cast<int> (samples.integer (12));
        s.purchases = static_cast<int> (samples.integer (13));
        s.ageDays = static_cast<int> (samples.integer (14));
        // The seed is stored as decimal text because SQLite integers are signed 64-bit and could
        // not hold the full unsigned range.
        s.voiceSeed = std::stoull (samples.text (15));
        s.gain = static_cast<float> (samples.real (16));
        s.waveform = waveformFrom (samples.blob (17));
        auto* pack = catalogue.pack (s.packId);
        if (s.id != static_cast<std::int64_t> (catalogue.samples.size()) + 1 || pack == nullptr)
            return std::nullopt;
        catalogue.samples.push_back (std::move (s));
    }
    if (catalogue.samples.empty())
        return std::nullopt;

    // Derived pack fields are rebuilt rather than stored.
    std::vector<std::vector<int>> instrumentSets (catalogue.packs.size());
    std::vector<double> bpmSums (catalogue.packs.size(), 0.0);
    std::vector<int> loopCounts (catalogue.packs.size(), 0);
    for (const auto& s : catalogue.samples)
    {
        const auto index = static_cast<size_t> (s.packId - 1);
        catalogue.packs[index].sampleIds.push_back (s.id);
        auto& set = instrumentSets[index];
        if (std::find (set.begin(), set.end(), s.instrument) == set.end())
            set.push_back (s.instrument);
        if (s.isLoop)
        {
            bpmSums[index] += s.bpm;
            ++loopCounts[index];
        }
    }
    for (size_t i = 0; i < catalogue.packs.size(); ++i)
    {
        std::sort (instrumentSets[i].begin(), instrumentSets[i].end());
        catalogue.packs[i].instruments = instrumentSets[i];
        catalogue.packs[i].meanBpm = loopCounts[i] > 0 ? bpmSums[i] / loopCounts[i] : 0.0;
    }
    return catalogue;
}

bool Store::saveCatalogue (const Catalogue& catalogue, std::uint64_t seed)
{
    std::lock_guard<std::mutex> guard (lock);
    Transaction transaction (db);
    // Samples are deleted before packs because samples reference packs and foreign keys are on.
    // Any failure below returns before commit, so the Transaction destructor rolls back and the
    // previous catalogue is kept.
    if (! transaction.ok() || ! exec ("DELETE FROM samples; DELETE FROM packs;"))
        return false;

    Statement pack (db, "INSERT INTO packs VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& p : catalogue.packs)
    {
        pack.bind (1, p.id).bind (2, p.title).bind (3, p.slug).bind (4, p.genre).bind (5, p.label)
            .bind (6, p.purchases).bind (7, p.ageDays).bind (8, p.previewSampleId);
        if (! pack.run())
            return false;
        pack.reset();
    }
    Statement sample (db, "INSERT INTO samples VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& s : catalogue.samples)
    {
        sample.bind (1, s.id).bind (2, s.title).bind (3, s.packId).bind (4, s.isLoop ? 1 : 0).bind (5, s.genre)
            .bind (6, s.instrument).bind (7, s.label).bind (8, s.tonic).bind (9, s.quality).bind (10, s.bpm)
            .bind (11, s.bars).bind (12, s.duration).bind (13, s.creditCost).bind (14, s.purchases).bind (15, s.ageDays)
            .bind (16, std::to_string (s.voiceSeed)).bind (17, static_cast<double> (s.gain)).bindBlob (18, waveformBlob (s.waveform));
        if (! sample.run())
            return false;
        sample.reset();
    }
    Statement meta (db, "INSERT OR REPLACE INTO meta VALUES (?, ?)");
    meta.bind (1, std::string ("catalogue_seed")).bind (2, std::to_string (seed));
    if (! meta.run())
        return false;
    // Reset before the second row so the statement can run again.
    meta.reset();
    meta.bind (1, std::string ("catalogue_version")).bind (2, std::to_string (schemaVersion));
    if (! meta.run())
        return false;
    return transaction.commit();
}

// Because of COLLATE NOCASE, "A@x" finds an account stored as "a@x".
bool Store::hasAccount (const std::string& email)
{
    std::lock_guard<std::mutex> guard (lock);
    Statement find (db, "SELECT id FROM accounts WHERE email = ?");
    find.bind (1, email);
    return find.step();
}

// Creates the account or, for an existing email, replaces its password hash and credits while
// keeping its id and created_at. Negative credits are stored as 0 so the CHECK cannot reject the
// row.
std::optional<Account> Store::putAccount (const std::string& email, const std::string& password, int credits)
{
    // Hashing is slow on purpose; do it outside the lock.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str (hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                           crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;

    std::lock_guard<std::mutex> guard (lock);
    Statement upsert (db, "INSERT INTO accounts (email, password_hash, credits, created_at) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT (email) DO UPDATE SET password_hash = excluded.password_hash, credits = excluded.credits");
    upsert.bind (1, email).bind (2, std::string (hash)).bind (3, std::max (0, credits)).bind (4, nowSeconds());
    if (! upsert.run())
        return std::nullopt;
    // The id is read back by email because after the update branch no new row id exists to take.
    Statement find (db, "SELECT id FROM accounts WHERE email = ?");
    find.bind (1, email);
    if (! find.step())
        return std::nullopt;
    return accountLocked (find.integer (0));
}

std::optional<Account> Store::checkPassword (const std::string& email, const std::string& password)
{
    // 0 marks "not found": the accounts id is never set on insert, so SQLite assigns ids from 1.
    std::int64_t id = 0;
    std::string hash;
    {
        std::lock_guard<std::mutex> guard (lock);
        Statement find (db, "SELECT id, password_hash FROM accounts WHERE email = ?");
        find.bind (1, email);
        if (find.step())
        {
            id = find.integer (0);
            hash = find.text (1);
        }
    }
    if (id == 0)
    {
        // Same cost for an unknown email, so timing does not reveal which emails exist.
        char dummy[crypto_pwhash_STRBYTES];
        [[maybe_unused]] const int ignored = crypto_pwhash_str (dummy, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
        return std::nullopt;
    }
    // Verification runs outside the lock, so one slow check does not hold up other requests.
    if (crypto_pwhash_str_verify (hash.c_str(), password.c_str(), password.size()) != 0)
        return std::nullopt;
    // Read again under the lock so the returned credits are current.
    return account (id);
}

std::optional<Account> Store::account (std::int64_t accountId)
{
    std::lock_guard<std::mutex> guard (lock);
    return accountLocked (accountId);
}

// The caller must already hold `lock`.
std::optional<Account> Store::accountLocked (std::int64_t accountId)
{
    Statement find (db, "SELECT id, email, credits FROM accounts WHERE id = ?");
    find.bind (1, accountId);
    if (! find.step())
        return std::nullopt;
    return Account { find.integer (0), find.text (1), static_cast<int> (find.integer (2)) };
}

std::string Store::issueToken (std::int64_t accountId)
{
    // Random generation and hashing happen before taking the lock; the caller receives the
    // 64-character hex token and only its hash is stored.
    unsigned char bytes[32];   // 256 bits
    randombytes_buf (bytes, sizeof (bytes));
    char hex[sizeof (bytes) * 2 + 1];
    sodium_bin2hex (hex, sizeof (hex), bytes, sizeof (bytes));
    const std::string token (hex);
    const auto hash = tokenHash (token);

    std::lock_guard<std::mutex> guard (lock);
    Statement insert (db, "INSERT INTO tokens VALUES (?, ?, ?)");
    insert.bind (1, hash).bind (2, accountId).bind (3, nowSeconds());
    // On failure the empty string is returned and the mirror is not touched.
    if (! insert.run())
        return {};
    // Adding the mirror entry after the insert makes the token usable by accountForToken straight
    // away.
    tokenAccounts[hash] = accountId;
    return token;
}

// Reads only the mirror; an empty token is rejected before hashing.
std::optional<std::int64_t> Store::accountForToken (const std::string& token)
{
    if (token.empty())
        return std::nullopt;
    const auto hash = tokenHash (token);
    std::lock_guard<std::mutex> guard (lock);
    const auto found = tokenAccounts.find (hash);
    if (found == tokenAccounts.end())
        return std::nullopt;
    return found->second;
}

std::shared_ptr<const OwnedSet> Store::owned (std::int64_t accountId)
{
    // One shared empty set, so accounts that own nothing cost no allocation per call.
    static const auto empty = std::make_shared<const OwnedSet>();
    std::lock_guard<std::mutex> guard (lock);
    const auto found = ownership.find (accountId);
    return found != ownership.end() ? found->second : empty;
}

bool Store::grantForFree (std::int64_t accountId, const std::vector<std::int64_t>& sampleIds)
{
    std::lock_guard<std::mutex> guard (lock);
    Transaction transaction (db);
    // OR IGNORE makes ids already owned no-ops instead of failing the batch.
    Statement grant (db, "INSERT OR IGNORE INTO ownership VALUES (?, ?, ?)");
    for (auto id : sampleIds)
    {
        grant.bind (1, accountId).bind (2, id).bind (3, nowSeconds());
        if (! grant.run())
            return false;
        grant.reset();
    }
    // The mirror changes only after the commit succeeds, so on any failure it matches the
    // unchanged table.
    if (! transaction.commit())
        return false;
    // Copies the current set, adds the ids and swaps the pointer; anyone still holding the old
    // snapshot keeps seeing it unchanged.
    auto current = ownership.count (accountId) != 0 ? *ownership[accountId] : OwnedSet();
    current.insert (sampleIds.begin(), sampleIds.end());
    ownership[accountId] = std::make_shared<const OwnedSet> (std::move (current));
    return true;
}

// Checks the mirror and the account row first, so alreadyOwned and insufficientCredits are
// reported without writing; every early return carries the price and, once the account is found,
// its balance.
ChargeResult Store::purchaseSample (std::int64_t accountId, std::int64_t sampleId, int price)
{
    std::lock_guard<std::mutex> guard (lock);
    ChargeResult result;
    result.price = price;
    const auto existing = ownership.count (accountId) != 0 ? ownership[accountId] : std::make_shared<const OwnedSet>();
    const auto current = accountLocked (accountId);
    if (! current)
        return result;
    result.balance = current->credits;
    if (existing->count (sampleId) != 0)
    {
        result.outcome = ChargeOutcome::alreadyOwned;
        return result;
    }
    if (current->credits < price)
    {
        result.outcome = ChargeOutcome::insufficientCredits;
        return result;
    }

    Transaction transaction (db);
    // `credits >= ?` together with the sqlite3_changes check re-tests the balance inside the
    // transaction; the debit, grant and ledger row either all commit or all roll back.
    Statement debit (db, "UPDATE accounts SET credits = credits - ? WHERE id = ? AND credits >= ?");
    debit.bind (1, price).bind (2, accountId).bind (3, price);
    Statement grant (db, "INSERT INTO ownership VALUES (?, ?, ?)");
    grant.bind (1, accountId).bind (2, sampleId).bind (3, nowSeconds());
    Statement ledger (db, "INSERT INTO ledger (account_id, kind, item_id, credits, at) VALUES (?, 'sample', ?, ?, ?)");
    ledger.bind (1, accountId).bind (2, sampleId).bind (3, price).bind (4, nowSeconds());
    if (! transaction.ok() || ! debit.run() || sqlite3_changes (db) != 1 || ! grant.run() || ! ledger.run() || ! transaction.commit())
        return result;

    auto updated = *existing;
    updated.insert (sampleId);
    ownership[accountId] = std::make_shared<const OwnedSet> (std::move (updated));
    result.outcome = ChargeOutcome::charged;
    result.charged = price;
    // Taken from the credits read before the debit: 10 credits and a price of 4 give a balance of
    // 6.
    result.balance = current->credits - price;
    return result;
}

// Quotes the pack price from the account's current snapshot; purchasePack compares against this
// quote.
int Store::packPrice (std::int64_t accountId, const PackRecord& pack, const Catalogue& catalogue)
{
    std::lock_guard<std::mutex> guard (lock);
    const auto found = ownership.find (accountId);
    return packPriceFor (found != ownership.end() ? *found->second : OwnedSet(), pack, catalogue);
}

// The price is recomputed under the lock and must equal expectedPrice exactly; if the account
// bought one of the pack's samples costing 3 after a quote of 6 (total 12), the total becomes 9,
// the price 5, and the result is priceChanged rather than a different charge. Checks run in the
// order already owned, price, credits.
ChargeResult Store::purchasePack (std::int64_t accountId, const PackRecord& pack, const Catalogue& catalogue, int expectedPrice)
{
    std::lock_guard<std::mutex> guard (lock);
    ChargeResult result;
    const auto existing = ownership.count (accountId) != 0 ? ownership[accountId] : std::make_shared<const OwnedSet>();
    const auto current = accountLocked (accountId);
    if (! current)
        return result;
    result.balance = current->credits;
    result.price = packPriceFor (*existing, pack, catalogue);

    std::vector<std::int64_t> missing;
    for (auto id : pack.sampleIds)
        if (existing->count (id) == 0)
            missing.push_back (id);
    if (missing.empty())
    {
        result.outcome = ChargeOutcome::alreadyOwned;
        return result;
    }
    if (expectedPrice != result.price)
    {
        result.outcome = ChargeOutcome::priceChanged;
        return result;
    }
    if (current->credits < result.price)
    {
        result.outcome = ChargeOutcome::insufficientCredits;
        return result;
    }

    Transaction transaction (db);
    if (! transaction.ok())
        return result;
    Statement debit (db, "UPDATE accounts SET credits = credits - ? WHERE id = ? AND credits >= ?");
    debit.bind (1, result.price).bind (2, accountId).bind (3, result.price);
    if (! debit.run() || sqlite3_changes (db) != 1)
        return result;
    Statement grant (db, "INSERT INTO ownership VALUES (?, ?, ?)");
    // Plain INSERT relies on `missing` having been computed from the mirror, so any pair already
    // present in the table fails the purchase and rolls it back.
    for (auto id : missing)
    {
        grant.bind (1, accountId).bind (2, id).bind (3, nowSeconds());
        if (! grant.run())
            return result;
        grant.reset();
    }
    // One ledger row is written for the whole pack, keyed by pack id, not one per sample.
    Statement ledger (db, "INSERT INTO ledger (account_id, kind, item_id, credits, at) VALUES (?, 'pack', ?, ?, ?)");
    ledger.bind (1, accountId).bind (2, pack.id).bind (3, result.price).bind (4, nowSeconds());
    if (! ledger.run() || ! transaction.commit())
        return result;

    auto updated = *existing;
    updated.insert (missing.begin(), missing.end());
    ownership[accountId] = std::make_shared<const OwnedSet> (std::move (updated));
    result.outcome = ChargeOutcome::charged;
    result.charged = result.price;
    result.balance = current->credits - result.price;
    return result;
}

// event and session_id are stored only when they are strings, otherwise empty; sequence only when
// it is an integer, otherwise 0. The whole event is kept as its JSON text in payload.
bool Store::recordActivity (std::int64_t accountId, const nlohmann::json& event)
{
    std::lock_guard<std::mutex> guard (lock);
    Statement insert (db, "INSERT INTO activity (account_id, event, session_id, sequence, payload, received_at) VALUES (?, ?, ?, ?, ?, ?)");
    const auto text = [&event] (const char* key) { return event.contains (key) && event[key].is_string() ? event[key].get<std::string>() : std::string(); };
    const std::int64_t sequence = event.contains ("sequence") && event["sequence"].is_number_integer() ? event["sequence"].get<std::int64_t>() : 0;
    insert.bind (1, accountId).bind (2, text ("event")).bind (3, text ("session_id")).bind (4, sequence)
        .bind (5, event.dump()).bind (6, nowSeconds());
    return insert.run();
}

nlohmann::json Store::activityFor (std::int64_t accountId)
{
    std::lock_guard<std::mutex> guard (lock);
    auto list = nlohmann::json::array();
    Statement select (db, "SELECT payload, received_at FROM activity WHERE account_id = ? ORDER BY id");
    select.bind (1, accountId);
    while (select.step())
    {
        // Parsing without exceptions lets an unreadable payload be skipped rather than fail the
        // whole list; received_at overwrites any key of that name in the payload, and rows come in
        // insertion order.
        auto entry = nlohmann::json::parse (select.text (0), nullptr, false);
        if (entry.is_discarded())
            continue;
        entry["received_at"] = select.integer (1);
        list.push_back (std::move (entry));
    }
    return list;
}

} // namespace tovarine::sandbox
