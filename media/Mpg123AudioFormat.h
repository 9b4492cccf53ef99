#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tovarine
{

// MP3 decoding through libmpg123 in its gapless mode: the encoder delay and padding
// recorded in the LAME/Xing tag are cut, so a loop of N samples decodes to exactly
// N samples that start at sample 0 and repeat without a gap. Read-only.
class Mpg123AudioFormat : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();
    ~Mpg123AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Any thread. The reader decodes as it is read and owns the stream once it exists.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

    static constexpr const char* formatName = "MP3 file (gapless)";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123AudioFormat)
};

} // namespace tovarine
