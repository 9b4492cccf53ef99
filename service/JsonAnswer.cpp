#include "service/JsonAnswer.h"

#include <charconv>
#include <string>

namespace tovarine
{

namespace
{
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no
// surrogates, nothing beyond U+10FFFF), or 0.
int utf8SequenceLength (const unsigned char* p)
{
    if (p[0] < 0x80)
        return 1;

    const auto continuation = [p] (int i) { return (p[i] & 0xc0) == 0x80; };

    if (p[0] >= 0xc2 && p[0] <= 0xdf)
        return continuation (1) ? 2 : 0;

    if (p[0] >= 0xe0 && p[0] <= 0xef)
    {
        const auto low = p[0] == 0xe0 ? 0xa0 : 0x80, high = p[0] == 0xed ? 0x9f : 0xbf;
        return p[1] >= low && p[1] <= high && continuation (2) ? 3 : 0;
    }

    if (p[0] >= 0xf0 && p[0] <= 0xf4)
    {
        const auto low = p[0] == 0xf0 ? 0x90 : 0x80, high = p[0] == 0xf4 ? 0x8f : 0xbf;
        return p[1] >= low && p[1] <= high && continuation (2) && continuation (3) ? 4 : 0;
    }

    return 0;
}

// Copies the text up to its first NUL as the framework's reader would walk it (strings in
// double or single quotes, backslash escapes), making it safe for that reader:
// - malformed UTF-8 becomes U+FFFD: the reader's character steps trust lead bytes and
//   would skip whatever follows one, so it and this scan would part ways;
// - a number whose integer part has more digits than the reader's 64-bit accumulator
//   holds, or whose exponent has more than four, becomes null;
// - a minus sign not followed by a digit becomes a space: the reader takes whatever
//   follows one as the number's first digit.
// False when the nesting goes too deep.
bool makeSafeForReader (const char* text, std::string& out)
{
    int depth = 0;
    char quote = 0;
    bool escaped = false;

    for (const char* p = text; *p != 0;)
    {
        const auto c = *p;

        if ((unsigned char) c >= 0x80)
        {
            if (const auto length = utf8SequenceLength (reinterpret_cast<const unsigned char*> (p)); length > 0)
            {
                out.append (p, (size_t) length);
                p += length;
            }
            else
            {
                out += "\xef\xbf\xbd";
                ++p;
            }

            escaped = false;
            continue;
        }

        if (quote != 0)
        {
            out += c;
            ++p;

            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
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
            const char* q = p;

            if (c == '-')
            {
                for (++q; isSpace (*q); ++q) {}

                if (! isDigit (*q))
                {
                    out += ' ';
                    ++p;
                    continue;
                }
            }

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
                out += "null";
            else
                out.append (p, (size_t) (q - p));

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

    // Decodes a UTF-16 body by its byte order mark, UTF-8 (or Windows-1252 when it is not
    // UTF-8) otherwise. The framework's decoding reads a byte past a body that is nothing
    // but a byte order mark: a terminating NUL gives it one to read.
    juce::MemoryBlock terminated (size + 2, true);
    terminated.copyFrom (data, 0, size);
    const auto text = juce::String::createStringFromData (terminated.getData(), (int) size);
    std::string safe;
    safe.reserve (text.getNumBytesAsUTF8());

    if (! makeSafeForReader (text.toRawUTF8(), safe))
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (safe.data(), (int) safe.size()));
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
