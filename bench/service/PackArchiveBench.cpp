// Unpacking a bought pack's archive: 24 two-second stereo WAVs (8 MB), deflated as packs
// usually are and stored, into a folder of its own.

#include "service/PackArchive.h"
#include "service/ZipFixtures.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
using namespace tovarine;

// Builds a 2-second 16-bit stereo WAV in memory. The tone's frequency rises with index so the
// members differ, and a decay restarts every 11025 frames; the writer is scoped so the WAV is
// finished before it is copied out.
std::string wavBytes (int index)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> audio (2, 88200);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, (float) (0.4 * std::sin (0.01 * (index + 1) * i) * std::exp (-(i % 11025) / 4000.0)));

        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return { (const char*) bytes.getData(), bytes.getSize() };
}

// The archive is built once, before timing; every timed pass unpacks into the same destination
// folder.
void unpackPack (benchmark::State& state, bool deflate)
{
    const juce::TemporaryFile scratch;
    scratch.getFile().createDirectory();
    const auto archive = scratch.getFile().getChildFile ("pack-9-bench.zip");
    const auto destination = scratch.getFile().getChildFile ("pack-9-bench");
    std::vector<test::ZipMember> members;
    juce::int64 bytes = 0;

    for (int i = 0; i < 24; ++i)
    {
        members.push_back ({ "Bench Pack/Hit " + std::to_string (i + 1) + ".wav", wavBytes (i), deflate });
        // bytes sums the uncompressed WAV sizes, so reported throughput is of audio unpacked, not
        // archive read.
        bytes += (juce::int64) members.back().data.size();
    }

    // After this skip the timed loop does not run.
    if (! test::writeZip (archive, members))
        state.SkipWithError ("the archive could not be written");

    for (auto _ : state)
    {
        const auto result = unpackArchive (archive, destination);

        if (! result.ok)
            state.SkipWithError (result.error.toRawUTF8());
    }

    state.SetBytesProcessed (state.iterations() * bytes);
    // The on-disk archive size shows how much deflating saves against storing.
    state.counters["archive_MB"] = (double) archive.getSize() / (1 << 20);
    scratch.getFile().deleteRecursively();
}

BENCHMARK_CAPTURE (unpackPack, deflated, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (unpackPack, stored, false)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
