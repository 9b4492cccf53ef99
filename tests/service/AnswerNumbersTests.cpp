/*
 * Exercises the guarded JSON reading that service answers go through. It covers parseJsonAnswer on
 * raw bytes, the finiteNumberIn and wholeNumberIn conversions, and the converters that turn parsed
 * answers into sounds, packs, counts, filter options, profiles and pack quotes. Helpers wrap a
 * member list in a one-result search answer, so each case tests one field. The cases fix which
 * inputs read as a value, which read as missing (void or 0), and that a bad number leaves the rest
 * of the answer readable.
 */
#include "service/ApiClient.h"
#include "service/JsonAnswer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace tovarine
{
namespace
{

juce::var parse (const std::string& text)
{
    // Passes a pointer and an exact length, so the body needs no terminator.
    return parseJsonAnswer (text.data(), text.size());
}

Sound sampleWith (const std::string& members)
{
    // Reads the result as a sample; packWith differs only in passing true to read it as a pack.
    const auto response = searchResponseFromJson (parse (R"({"count": 1, "results": [{)" + members + "}]})"), 200, false);
    EXPECT_EQ (response.results.size(), 1u) << members;
    // On a miscount it returns a default Sound, so the caller's field check still runs and fails
    // visibly.
    return response.results.empty() ? Sound() : response.results.front();
}

Sound packWith (const std::string& members)
{
    const auto response = searchResponseFromJson (parse (R"({"count": 1, "results": [{)" + members + "}]})"), 200, true);
    EXPECT_EQ (response.results.size(), 1u) << members;
    return response.results.empty() ? Sound() : response.results.front();
}

TEST (JsonAnswer, DeepNestingIsRefusedBeforeTheReaderRecursesIntoIt)
{
    // Opens depth brackets and closes them again, so depth 2 gives "[[]]".
    const auto nested = [] (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); };

    EXPECT_TRUE (parse (nested (maxJsonNesting)).isArray());
    // maxJsonNesting is the deepest level accepted; one level more makes the whole answer void.
    EXPECT_TRUE (parse (nested (maxJsonNesting + 1)).isVoid());

    // Deep enough to overflow the reader's stack many times over, in a body within the size limit.
    EXPECT_TRUE (parse (std::string (4 * 1024 * 1024, '[')).isVoid());
    // An object member followed by a million unclosed braces.
    EXPECT_TRUE (parse ("{\"a\": " + std::string (1000000, '{')).isVoid());

    // Brackets inside strings, in either quote, with escaped quotes, are text.
    const auto text = "{\"t\": \"" + std::string (200, '[') + "\\\"[[\", \"u\": '" + std::string (200, '{') + "'}";
    const auto answer = parse (text);
    ASSERT_TRUE (answer.isObject());
    EXPECT_EQ (answer["t"].toString(), juce::String (std::string (200, '[') + "\"[["));
    EXPECT_EQ (answer["u"].toString(), juce::String (std::string (200, '{')));
}

TEST (JsonAnswer, NumbersTheReaderCannotHoldReadAsMissing)
{
    struct Case
    {
        const char* json;
        juce::var expected;
    };

    // A space after the minus is tolerated, and integers beyond the 64-bit range read as missing.
    // An exponent that overflows a double gives infinity, while an exponent beyond the int range
    // reads as missing. Leading zeros in an exponent are fine, but an underflowing exponent reads
    // as missing.
    const Case cases[] = {
        { "12", 12 },
        { "-12", -12 },
        { "- 12", -12 },
        { "9007199254740993", (juce::int64) 9007199254740993LL },
        { "999999999999999999", (juce::int64) 999999999999999999LL },
        { "1.5", 1.5 },
        { "2.5e3", 2500.0 },
        { "1e-5", 1.0e-5 },
        { "1e9999", std::numeric_limits<double>::infinity() },
        { "9999999999999999999", {} },
        { "-12345678901234567890123", {} },
        { "12345678901234567890.5", {} },
        { "1e2147483648", {} },
        { "1e00000000000000000005", 1.0e5 },
        { "1.0e-99999", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto answer = parse (std::string ("{\"n\": ") + c.json + ", \"after\": true}");
        ASSERT_TRUE (answer.isObject());
        EXPECT_TRUE (answer["after"].isBool()) << "the rest of the answer still reads";

        if (c.expected.isVoid())
            EXPECT_TRUE (answer["n"].isVoid());
        else
            EXPECT_EQ ((double) answer["n"], (double) c.expected);
    }

    EXPECT_TRUE (parse ("").isVoid());
    // A bare number at the top level is not accepted.
    EXPECT_TRUE (parse ("   12").isVoid()) << "only an object or an array is an answer";
    // An unterminated array is void.
    EXPECT_TRUE (parse ("[1, 2,").isVoid());
}

// The framework's reader steps over characters by their lead bytes, reads past a NUL after a
// minus sign and takes whatever follows a minus as a digit: the text it gets is made plain first.
TEST (JsonAnswer, TextIsMadePlainBeforeTheReaderSeesIt)
{
    const auto latin1 = parse ("{\"t\": \"P\xe4" "dde\"}");
    ASSERT_TRUE (latin1.isObject());
    // A body that is not valid UTF-8 is read as Latin-1. The expected value holds the same letter
    // in UTF-8.
    EXPECT_EQ (latin1["t"].toString(), juce::String (juce::CharPointer_UTF8 ("P\xc3\xa4" "dde"))) << "a Latin-1 body reads as Latin-1";

    const auto mixed = parse ("{\"t\": \"\xc3\xa4\xfa\xed\xa0\x80\", \"n\": 5}");
    ASSERT_TRUE (mixed.isObject());
    // Valid UTF-8 mixed with malformed bytes still reads, and the later member keeps its value.
    EXPECT_EQ ((int) mixed["n"], 5) << "malformed sequences inside UTF-8 become replacement characters";

    const char utf16Bytes[] = "\xff\xfe{\0\"\0a\0\"\0:\0 \0" "1\0}\0";
    // A UTF-16 body that starts with a byte order mark. Subtracting one from the size drops only
    // the literal's own terminator and keeps the NULs inside it.
    const std::string utf16 (utf16Bytes, sizeof (utf16Bytes) - 1);
    EXPECT_EQ ((int) parse (utf16)["a"], 1);

    // A body of nothing but a byte order mark: read within its bytes (the sanitizers check).
    const auto bom = std::make_unique<char[]> (3);
    std::memcpy (bom.get(), "\xef\xbb\xbf", 3);
    EXPECT_TRUE (parseJsonAnswer (bom.get(), 3).isVoid());

    EXPECT_TRUE (parse ("{\"id\": -\xfa" + std::string (20, '9') + "}").isVoid());
    EXPECT_TRUE (parse (std::string ("[-\0,", 4) + std::string (80, '4') + "]").isVoid());
    EXPECT_TRUE (parse ("[-x]").isVoid()) << "a minus sign without a number";
    // A minus followed by a non-digit byte, a NUL or a letter makes the whole answer void, even
    // with digits after it.
    EXPECT_TRUE (parse ("[-x" + std::string (18, '7') + "]").isVoid());
    // Whitespace between the minus and the digits is allowed, giving −7.
    EXPECT_EQ ((int) parse ("[-\n 7]")[0], -7);
}

TEST (JsonAnswer, FiniteAndWholeNumbers)
{
    const auto inf = std::numeric_limits<double>::infinity();

    EXPECT_EQ (finiteNumberIn (juce::var (2.5)), 2.5);
    // Leading space and a plus sign are accepted, and trailing text is ignored, giving 7.25.
    EXPECT_EQ (finiteNumberIn (juce::var ("  +7.25xyz")), 7.25);
    EXPECT_EQ (finiteNumberIn (juce::var ("abc")), 0.0) << "text that is no number reads as 0, as the value's conversion does";
    EXPECT_EQ (finiteNumberIn (juce::var()), 0.0);
    EXPECT_FALSE (finiteNumberIn (juce::var (inf)).has_value());
    // An infinite value, or text that overflows, gives no value rather than 0.
    EXPECT_FALSE (finiteNumberIn (juce::var ("1e99999999999")).has_value());

    // Truncates 12.9 to 12 inside [0, 100].
    EXPECT_EQ (wholeNumberIn (juce::var (12.9), 0, 100), 12);
    // A 64-bit integer beyond 2^53 is kept exactly.
    EXPECT_EQ (wholeNumberIn (juce::var ((juce::int64) 9007199254740993LL), 0, std::numeric_limits<juce::int64>::max()),
               9007199254740993LL);
    EXPECT_FALSE (wholeNumberIn (juce::var (1.0e300), 0, std::numeric_limits<juce::int64>::max()).has_value());
    // Both 1e300 and 9.3e18 lie outside the 64-bit range, whose maximum is about 9.22e18.
    EXPECT_FALSE (wholeNumberIn (juce::var (9.3e18), std::numeric_limits<juce::int64>::min(),
                                 std::numeric_limits<juce::int64>::max()).has_value());
    EXPECT_FALSE (wholeNumberIn (juce::var (-1), 0, 100).has_value());
    EXPECT_FALSE (wholeNumberIn (juce::var ("101"), 0, 100).has_value());
    // Values outside [0, 100] give no value, whether they are numbers or text.
    EXPECT_FALSE (wholeNumberIn (juce::var ("99999999999999999999999"), 0, 100).has_value());
}

// Every number of a sample or pack is finite and in its range; anything else reads as 0.
TEST (AnswerNumbers, SoundFieldsOutsideTheirRangeReadAsMissing)
{
    struct Case
    {
        const char* members;
        std::function<double (const Sound&)> field;
        double expected;
    };

    // Each reader turns its field into a double, so one table covers fields of different types.
    const auto bpm = [] (const Sound& s) { return s.bpm; };
    const auto duration = [] (const Sound& s) { return s.duration; };
    const auto cost = [] (const Sound& s) { return (double) s.creditCost; };
    const auto id = [] (const Sound& s) { return (double) s.id; };
    const auto packId = [] (const Sound& s) { return (double) s.packId; };

    // bpm accepts a number or numeric text; infinite, huge, negative, 0.5 and 1000 all read as 0.
    // A duration of 86401 is rejected while 3.25 passes. credit_cost 2147483648 is one past the
    // int maximum, and pack_id 7.9 truncates to 7.
    const Case cases[] = {
        { R"("bpm": 128)", bpm, 128.0 },
        { R"("bpm": "96.5")", bpm, 96.5 },
        { R"("bpm": 1e999)", bpm, 0.0 },
        { R"("bpm": 1e300)", bpm, 0.0 },
        { R"("bpm": "1e99999999999")", bpm, 0.0 },
        { R"("bpm": -120)", bpm, 0.0 },
        { R"("bpm": 0.5)", bpm, 0.0 },
        { R"("bpm": 1000)", bpm, 0.0 },
        { R"("duration": 3.25)", duration, 3.25 },
        { R"("duration": 1e300)", duration, 0.0 },
        { R"("duration": -1)", duration, 0.0 },
        { R"("duration": 86401)", duration, 0.0 },
        { R"("credit_cost": 3)", cost, 3.0 },
        { R"("credit_cost": 2147483648)", cost, 0.0 },
        { R"("credit_cost": 1e300)", cost, 0.0 },
        { R"("credit_cost": -2)", cost, 0.0 },
        { R"("id": 42)", id, 42.0 },
        { R"("id": 1e300)", id, 0.0 },
        { R"("id": -3)", id, 0.0 },
        { R"("id": 12345678901234567890123)", id, 0.0 },
        { R"("pack_id": 7.9)", packId, 7.0 },
        { R"("pack_id": -1e300)", packId, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.field (sampleWith (c.members)), c.expected) << c.members;

    // sample_count 1e10 is beyond int and reads as 0, while the pack's other members still read.
    const auto pack = packWith (R"("id": 5, "sample_count": 1e10, "owned_sample_count": 12)");
    EXPECT_EQ (pack.id, 5);
    EXPECT_EQ (pack.sampleCount, 0);
    EXPECT_EQ (pack.ownedSampleCount, 12);
    EXPECT_EQ (packWith (R"("sample_count": -4)").sampleCount, 0);

    // Each point is read on its own. 1e300 and −1e39 lie beyond float range, "x" is no number and
    // 1e999 is infinite, so all become 0; the negative −0.25 is kept.
    const auto waveform = sampleWith (R"("waveform": [0.5, 1e300, "x", -1e39, 1e999, -0.25])").waveform;
    EXPECT_EQ (waveform, (std::vector<float> { 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.25f }));
}

TEST (AnswerNumbers, CountsAndPages)
{
    // A count is read from a number or numeric text up to the int maximum. Above that, negative or
    // huge values give 0 while the response stays ok.
    for (const auto& [json, count] : { std::pair { "40", 40 }, { "2147483647", 2147483647 }, { "3000000000", 0 },
                                       { "-5", 0 }, { "1e300", 0 }, { "\"17\"", 17 } })
    {
        const auto response = searchResponseFromJson (parse (std::string (R"({"results": [], "count": )") + json + "}"), 200, false);
        EXPECT_TRUE (response.ok);
        EXPECT_EQ (response.count, count) << json;
    }

    // Pages hold 40 results, so 40 gives 1 and 41 gives 2. Since 2147483647 = 40·53687091 + 7, the
    // result is 53687092, and adding 39 to that count in int would overflow.
    for (const auto& [count, pages] : { std::pair { 0, 0 }, { -5, 0 }, { 1, 1 }, { 40, 1 }, { 41, 2 },
                                        { 2147483647, 53687092 } })
        EXPECT_EQ (pageCountFor (count), pages) << count;
}

TEST (AnswerNumbers, FilterTempoRangeAccountAndPackPrice)
{
    const auto filters = filterOptionsFromJson (parse (R"({"bpm": {"minimum": 1e300, "maximum": 180}})"), 200);
    EXPECT_TRUE (filters.ok);
    EXPECT_EQ (filters.bpmMinimum, 0);
    EXPECT_EQ (filters.bpmMaximum, 180);
    // Each bound is read on its own: a minimum of 1e300 becomes 0 while a maximum of 180 stays,
    // and a maximum of 5000 becomes 0.
    EXPECT_EQ (filterOptionsFromJson (parse (R"({"bpm": {"minimum": -40, "maximum": 5000}})"), 200).bpmMaximum, 0);

    struct Case
    {
        const char* credits;
        bool ok;
        int value;
    };

    // A balance or price that is no sane count of credits counts as none: no account, no offer.
    for (const auto& c : { Case { "12", true, 12 }, Case { "\"7\"", true, 7 }, Case { "0", true, 0 },
                           Case { "1e300", false, 0 }, Case { "-1", false, 0 }, Case { "1e999", false, 0 } })
    {
        SCOPED_TRACE (c.credits);
        const auto profile = accountProfileFromJson (parse (std::string (R"({"email": "a@b.c", "credits": )") + c.credits + "}"), 200);
        EXPECT_EQ (profile.ok, c.ok);
        EXPECT_EQ (profile.credits, c.value);

        const auto quote = packQuoteFromJson (parse (std::string (R"({"credits": )") + c.credits + "}"), 200);
        EXPECT_EQ (quote.ok, c.ok);
        EXPECT_EQ (quote.cost, c.value);
        // A quote carries an error message exactly when it is not ok.
        EXPECT_EQ (quote.error.isEmpty(), c.ok);
    }

    // A price of 2000000 credits is refused as a quote.
    EXPECT_FALSE (packQuoteFromJson (parse (R"({"credits": 2000000})"), 200).ok);
}

} // namespace
} // namespace tovarine
