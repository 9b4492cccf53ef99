#pragma once

#include <cstdint>

namespace tovarine::sandbox
{

// splitmix64: the same sequence on every platform and standard library, so a seed names one catalogue.
class Random
{
public:
    explicit Random (std::uint64_t seed) : state (seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    std::uint64_t below (std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

    double unit() { return static_cast<double> (next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::uint64_t state;
};

// A stateless hash of a position, for noise that is a pure function of the sample index.
inline std::uint64_t hashMix (std::uint64_t a, std::uint64_t b)
{
    Random r (a * 0x2545f4914f6cdd1dull ^ b);
    return r.next();
}

} // namespace tovarine::sandbox
