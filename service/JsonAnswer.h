#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tovarine
{

// Reading the service's JSON answers, which arrive from the network and are hostile
// until checked.

// Nesting deeper than this refuses the whole answer: the framework's reader recurses
// once per level, and no answer of the service goes beyond a handful.
constexpr int maxJsonNesting = 64;

// The body as the framework's JSON reader reads it (an object or an array; void for
// anything else), after a scan that keeps that reader on ground it is safe on: answers
// nested beyond maxJsonNesting give void, and a number with more integer digits than a
// 64-bit integer holds, or more than four exponent digits, reads as null, the same as
// a missing value. Any thread.
juce::var parseJsonAnswer (const void* data, size_t size);

// A number from an answer with the value's own conversion (text is read as a number,
// anything else that is not a number as 0), or nothing when it is not finite.
std::optional<double> finiteNumberIn (const juce::var& value);

// The same as a whole number within [minimum, maximum] (a fraction is cut toward zero,
// as the value's own conversion does), or nothing when it is outside.
std::optional<juce::int64> wholeNumberIn (const juce::var& value, juce::int64 minimum, juce::int64 maximum);

} // namespace tovarine
