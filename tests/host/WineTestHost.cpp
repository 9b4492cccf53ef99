// A Windows host for the screen tests under Wine: loads the built VST3 bundle at 48 kHz / 512
// with a playing 100 BPM transport, shows its window at the screen's top left and records what
// it plays at real-time pace. When the file named by its second argument appears it closes the
// window and writes the recording's left channel to the first argument as a WAV file.
//
//   WineTestHost.exe OUTPUT.wav STOP-FILE
#include "HostAudio.h"
#include "HostSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

int main (int argc, char** argv)
{
    using namespace tovarine::test;

    if (argc != 3)
    {
        std::cerr << "usage: WineTestHost OUTPUT.wav STOP-FILE\n";
        return 2;
    }

    const juce::File output (juce::String::fromUTF8 (argv[1])), stopFile (juce::String::fromUTF8 (argv[2]));
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512, maxSeconds = 240;

    juce::ScopedJuceInitialiser_GUI framework;
    auto plugin = loadBridgePlugin (sampleRate, blockSize);

    if (plugin == nullptr)
    {
        std::cout << "the bundle did not load" << std::endl;
        return 1;
    }

    ScriptedPlayHead playHead (100.0, sampleRate);
    plugin->setPlayHead (&playHead);
    plugin->prepareToPlay (sampleRate, blockSize);

    std::vector<float> recorded;
    bool finite = true;
    {
        RecordingAudioThread audio (*plugin, playHead, blockSize, maxSeconds);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());

        if (editor == nullptr)
        {
            std::cout << "no editor" << std::endl;
            return 1;
        }

        {
            HostWindow window (*editor);
            std::cout << "ready" << std::endl;

            while (! stopFile.exists() && audio.position() < (juce::int64) ((maxSeconds - 1) * sampleRate))
                pumpMessages (50);
        }

        editor.reset();
        recorded.assign (audio.samples().begin(), audio.samples().begin() + juce::jmin ((size_t) audio.position(), audio.samples().size()));
        finite = audio.outputFinite();
    }

    plugin->releaseResources();
    plugin.reset();

    juce::AudioBuffer<float> buffer (1, (int) recorded.size());
    buffer.copyFrom (0, 0, recorded.data(), (int) recorded.size());
    output.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (output.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 1, 32, {}, 0) : nullptr);

    if (writer == nullptr)
    {
        std::cout << "cannot write " << output.getFullPathName() << std::endl;
        return 1;
    }

    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset();
    std::cout << "recorded " << recorded.size() << " samples, " << (finite ? "all finite" : "NOT FINITE") << std::endl;
    return finite ? 0 : 1;
}
