/*
 * Implements the processor's lifetime, its host hooks and its saved state: a stereo-output-only
 * layout, a volume smoother reset on each prepare, and the preview volume stored as XML inside the
 * host's binary state.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/PluginEditor.h"

#include <cmath>

namespace tovarine
{

namespace
{
const juce::Identifier stateTag { "TovarineSoundsBridge" };
const juce::Identifier volumeAttribute { "previewVolume" };
} // namespace

BridgeAudioProcessor::BridgeAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

BridgeAudioProcessor::~BridgeAudioProcessor()
{
    // A rebuild job uses this processor's members: let it finish before they go.
    pitchPool.removeAllJobs (true, -1);
}

const juce::String BridgeAudioProcessor::getName() const { return "Tovarine Bridge"; }

void BridgeAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // A zero or negative rate from the host becomes 44100, so the smoother and later rate
    // divisions always get a positive value.
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    currentSampleRate.store (rate);
    volumeSmoother.reset (rate, 0.02);
    // The smoother is reset with a 20 ms linear ramp and then snapped to the current volume, so
    // playback starts at that level with no fade in.
    volumeSmoother.setCurrentAndTargetValue (previewVolume.load());
}

void BridgeAudioProcessor::releaseResources()
{
    // Only the sounding flag drops; the clip and previewActive stay as they are.
    previewPlaying.store (false);
}

bool BridgeAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet().size() == 0;
}

void BridgeAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

double BridgeAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool BridgeAudioProcessor::acceptsMidi() const { return true; }
bool BridgeAudioProcessor::producesMidi() const { return false; }
bool BridgeAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* BridgeAudioProcessor::createEditor() { return new BridgeAudioProcessorEditor (*this); }
bool BridgeAudioProcessor::hasEditor() const { return true; }

int BridgeAudioProcessor::getNumPrograms() { return 1; }
int BridgeAudioProcessor::getCurrentProgram() { return 0; }
void BridgeAudioProcessor::setCurrentProgram (int) {}
const juce::String BridgeAudioProcessor::getProgramName (int) { return {}; }
void BridgeAudioProcessor::changeProgramName (int, const juce::String&) {}

void BridgeAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (stateTag);
    state.setAttribute (volumeAttribute, (double) previewVolume.load());
    copyXmlToBinary (state, destData);
}

void BridgeAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Null or empty data leaves the current volume unchanged.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // XML under any other tag is ignored.
    if (xml == nullptr || ! xml->hasTagName (stateTag.toString()))
        return;

    // A missing attribute reads as 1.0, full volume.
    const auto volume = (float) xml->getDoubleAttribute (volumeAttribute, 1.0);

    // NaN and infinities are rejected before clamping, since comparisons with NaN fail and would
    // let it through jlimit.
    if (! std::isfinite (volume))
        return;

    // Clamped to 0 to 1: for example 1.7 is stored as 1.0 and -0.2 as 0.0.
    previewVolume.store (juce::jlimit (0.0f, 1.0f, volume));
}

} // namespace tovarine

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tovarine::BridgeAudioProcessor();
}
