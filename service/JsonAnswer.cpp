#include "service/JsonAnswer.h"

#include <charconv>
#include <string>

namespace tovarine
{

namespace
{
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the text as the framework's reader would (strings in double or single quotes,
// backslash escapes) and copies it, with every number token the reader cannot take
// safely replaced by null. False when the nesting goes too deep.
bool makeSafeForReader (const char* text, std::string& out, bool& changed)
{
    int depth = 0;
    char quote = 0;

    for (const char* p = text; *p != 0;)
    {
        const auto c = *p;

        if (quote != 0)
        {
            out += c;
            ++p;

            if (c == '\\' && *p != 0)
                out += *p++;
            else if (c == quote)
                quote = 0;

            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonNesting)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
        else if (c == '-' || isDigit (c))
        {
            // The reader accumulates the integer digits in 64 bits and the exponent in an int.
            const char* q = p + (c == '-' ? 1 : 0);

            while (isSpace (*q))
                ++q;

            int integerDigits = 0, exponentDigits = 0;

            for (; isDigit (*q); ++q)
                ++integerDigits;

            if (*q == '.')
                for (++q; isDigit (*q); ++q) {}

            if (*q == 'e' || *q == 'E')
            {
                ++q;

                if (*q == '+' || *q == '-')
                    ++q;

                for (; isDigit (*q); ++q)
                    if (exponentDigits > 0 || *q != '0')
                        ++exponentDigits;
            }

            if (integerDigits > 18 || exponentDigits > 4)
            {
                out += "null";
                changed = true;
            }
            else
            {
                out.append (p, (size_t) (q - p));
            }

            p = q;
            continue;
        }

        out += c;
        ++p;
    }

    return true;
}
} // namespace

juce::var parseJsonAnswer (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return {};

    const auto text = juce::String::createStringFromData (data, (int) size);
    std::string safe;
    safe.reserve (text.getNumBytesAsUTF8());
    bool changed = false;

    if (! makeSafeForReader (text.toRawUTF8(), safe, changed))
        return {};

    return juce::JSON::parse (changed ? juce::String::fromUTF8 (safe.data(), (int) safe.size()) : text);
}

std::optional<double> finiteNumberIn (const juce::var& value)
{
    double number = 0.0;

    if (value.isString())
    {
        // The framework's own text conversion overflows on long exponents; this one reports them.
        const auto text = value.toString().trimStart().toStdString();
        const char* first = text.data() + (text.size() > 0 && text[0] == '+' ? 1 : 0);
        const auto [end, error] = std::from_chars (first, text.data() + text.size(), number);
        juce::ignoreUnused (end);

        if (error == std::errc::result_out_of_range)
            return std::nullopt;

        if (error != std::errc())
            number = 0.0;
    }
    else
    {
        number = (double) value;
    }

    if (! std::isfinite (number))
        return std::nullopt;

    return number;
}

std::optional<juce::int64> wholeNumberIn (const juce::var& value, juce::int64 minimum, juce::int64 maximum)
{
    juce::int64 whole = 0;

    if (value.isInt() || value.isInt64() || value.isBool() || value.isVoid())
    {
        whole = (juce::int64) value;
    }
    else
    {
        const auto number = finiteNumberIn (value);

        // Compared as doubles first: only a number inside the range may become an integer.
        if (! number.has_value() || *number < (double) minimum || *number > (double) maximum
            || std::abs (*number) >= 9.2e18)
            return std::nullopt;

        whole = (juce::int64) *number;
    }

    if (whole < minimum || whole > maximum)
        return std::nullopt;

    return whole;
}

} // namespace tovarine
