#include "engine/PluginProcessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <string_view>

namespace tovarine
{

namespace
{
const juce::Identifier stateTag { "TovarineSoundsBridge" };
const juce::Identifier volumeAttribute { "previewVolume" };

std::atomic<int> liveInstances { 0 };

// How far beyond its rendered frames a render gets within a few milliseconds.
constexpr double soonRenderedSeconds = 0.1;

// When the last instance goes the host may unload the library: its jobs must be over by
// then. Every job is asked to stop at once (a usage report nobody waits for included) and
// ends within one of its short steps; this long is only the bound for a starved machine.
constexpr int lastInstanceStopMs = 5000;

// The framework's binary framing of an XML document (copyXmlToBinary): a magic number,
// the text's length, the text.
constexpr juce::uint32 stateFramingMagic = 0x21324356;
constexpr int maxStateBytes = 65536;

// The document inside the framing, up to its terminating NUL; empty when the framing is
// not there.
std::string_view framedDocument (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8 || sizeInBytes > maxStateBytes || juce::ByteOrder::littleEndianInt (data) != stateFramingMagic)
        return {};

    const auto declared = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    const std::string_view text (static_cast<const char*> (data) + 8, (size_t) juce::jlimit (0, sizeInBytes - 8, declared));
    return text.substr (0, text.find ('\0'));
}

// What getStateInformation writes: an XML declaration, then one element whose start tag
// carries the attributes. Read by hand rather than by the framework's XML reader, which
// loops forever on some malformed documents and reads past the end of malformed UTF-8:
// the host hands back whatever its project file holds. Only the start tag matters.
struct SavedState
{
    bool recognised = false;
    std::optional<std::string_view> volume; // the attribute's text, if it has one
};

SavedState readSavedState (std::string_view text)
{
    size_t i = 0;
    const auto at = [&text] (size_t k) { return k < text.size() ? text[k] : '\0'; };
    const auto skipSpace = [&]
    {
        const auto start = i;

        while (at (i) == ' ' || at (i) == '\t' || at (i) == '\n' || at (i) == '\r')
            ++i;

        return i > start;
    };
    const auto readName = [&]
    {
        const auto start = i;

        for (auto c = at (i); (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                              || c == ':' || c == '.';
             c = at (++i)) {}

        return text.substr (start, i - start);
    };

    skipSpace();

    if (text.substr (i, 5) == "<?xml")
    {
        const auto end = text.find ("?>", i);

        if (end == std::string_view::npos)
            return {};

        i = end + 2;
        skipSpace();
    }

    if (at (i) != '<')
        return {};

    ++i;

    // The framework compares tag names ignoring case.
    const auto tag = readName();

    if (! juce::String::fromUTF8 (tag.data(), (int) tag.size()).equalsIgnoreCase (stateTag.toString()))
        return {};

    SavedState state;

    for (;;)
    {
        const bool spaced = skipSpace();

        if (at (i) == '>' || (at (i) == '/' && at (i + 1) == '>'))
        {
            state.recognised = true;
            return state;
        }

        const auto name = readName();
        skipSpace();

        if (! spaced || name.empty() || at (i) != '=')
            return {};

        ++i;
        skipSpace();
        const auto quote = at (i);

        if (quote != '"' && quote != '\'')
            return {};

        const auto end = text.find (quote, i + 1);

        if (end == std::string_view::npos)
            return {};

        const auto value = text.substr (i + 1, end - i - 1);

        if (value.find ('<') != std::string_view::npos)
            return {};

        if (name == std::string_view (volumeAttribute.toString().toRawUTF8()) && ! state.volume.has_value())
            state.volume = value;

        i = end + 1;
    }
}

// The attribute's text read as a double the way the framework reads one: leading
// space skipped, the longest number at the front taken, 0 when there is none.
double doubleFrom (std::string_view text)
{
    while (! text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '+'))
        text.remove_prefix (1);

    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    juce::ignoreUnused (end);

    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<double>::infinity();

    return error == std::errc() ? value : 0.0;
}
} // namespace

BridgeAudioProcessor::BridgeAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    liveInstances.fetch_add (1);
    buildWorker = std::make_unique<WorkerThread> ([this] { runBuilds(); });
}

BridgeAudioProcessor::~BridgeAudioProcessor()
{
    // The build worker uses this processor's members: it ends first. A render checks
    // between stretcher blocks whether it should give up, so this is short.
    closing = true;
    buildWorker->stop();
    instanceJobs.cancel();
    stopTimer();

    if (liveInstances.fetch_sub (1) == 1)
        BackgroundJobs::finishAll (lastInstanceStopMs);
}

const juce::String BridgeAudioProcessor::getName() const { return "Tovarine Bridge"; }

void BridgeAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    currentSampleRate.store (rate);
    volumeSmoother.reset (rate, 0.02);
    volumeSmoother.setCurrentAndTargetValue (previewVolume.load());
    handOverClip = nullptr;
    audioHeld[3].store (nullptr);
    playbackWeight = 1.0f;
    previousWeight = 0.0f;
    playbackHeard = false;
}

void BridgeAudioProcessor::releaseResources()
{
    const CommandScope command (*this);
    previewPlaying.store (false);
}

bool BridgeAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet().size() == 0;
}

double BridgeAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool BridgeAudioProcessor::acceptsMidi() const { return true; }
bool BridgeAudioProcessor::producesMidi() const { return false; }
bool BridgeAudioProcessor::isMidiEffect() const { return false; }

bool BridgeAudioProcessor::hasEditor() const { return true; }

int BridgeAudioProcessor::getNumPrograms() { return 1; }
int BridgeAudioProcessor::getCurrentProgram() { return 0; }
void BridgeAudioProcessor::setCurrentProgram (int) {}
// Hosts and plug-in validators list programs by name; an empty one reads as a fault.
const juce::String BridgeAudioProcessor::getProgramName (int) { return "Default"; }
void BridgeAudioProcessor::changeProgramName (int, const juce::String&) {}

void BridgeAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (stateTag);
    state.setAttribute (volumeAttribute, (double) previewVolume.load());
    copyXmlToBinary (state, destData);
}

void BridgeAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto state = readSavedState (framedDocument (data, sizeInBytes));

    if (! state.recognised)
        return;

    // Checked while still a double: a value beyond float's range has no float to become,
    // and counts as broken, like a non-finite one.
    const auto volume = state.volume.has_value() ? doubleFrom (*state.volume) : 1.0;

    if (! std::isfinite (volume) || std::abs (volume) > (double) std::numeric_limits<float>::max())
        return;

    previewVolume.store ((float) juce::jlimit (0.0, 1.0, volume));
}

//==============================================================================
// Published clips

std::shared_ptr<const BridgeAudioProcessor::PreviewClip> BridgeAudioProcessor::loadClip (const ClipSlot& slot) const
{
    const std::lock_guard<std::mutex> lock (clipOwnerMutex);
    return slot.owner;
}

std::shared_ptr<const BridgeAudioProcessor::PreviewClip> BridgeAudioProcessor::getPlaybackClip() const
{
    return loadClip (playbackClip);
}

void BridgeAudioProcessor::publishClip (ClipSlot& slot, std::shared_ptr<const PreviewClip> clip)
{
    const std::lock_guard<std::mutex> lock (clipOwnerMutex);
    std::swap (slot.owner, clip);
    slot.raw.store (slot.owner.get());

    if (clip != nullptr && std::find (retiredClips.begin(), retiredClips.end(), clip) == retiredClips.end())
        retiredClips.push_back (std::move (clip));

    releaseRetiredClips();

    if (! retiredClips.empty() || previousClip.owner != nullptr)
        startTimer (250);
}

// Caller holds clipOwnerMutex. A retired clip goes once nobody else holds it and the
// audio thread has not pinned it; the audio thread can no longer reach it otherwise. The
// build worker frees it: a long clip's pages take a while to give back, which the host's
// message thread should not wait for.
void BridgeAudioProcessor::releaseRetiredClips()
{
    const PreviewClip* held[] = { audioHeld[0].load(), audioHeld[1].load(), audioHeld[2].load(), audioHeld[3].load() };

    const auto unused = std::stable_partition (retiredClips.begin(), retiredClips.end(),
                                               [&] (const std::shared_ptr<const PreviewClip>& clip)
                                               {
                                                   return clip.use_count() > 1 || std::find (std::begin (held), std::end (held), clip.get()) != std::end (held);
                                               });

    if (unused == retiredClips.end())
        return;

    // Without a worker they go here.
    if (buildWorker->isRunning())
        std::move (unused, retiredClips.end(), std::back_inserter (unusedClips));

    retiredClips.erase (unused, retiredClips.end());
    buildWorker->wake();
}

// Build worker.
void BridgeAudioProcessor::freeUnusedClips()
{
    std::vector<std::shared_ptr<const PreviewClip>> unused;
    {
        const std::lock_guard<std::mutex> lock (clipOwnerMutex);
        unused.swap (unusedClips);
    }
}

void BridgeAudioProcessor::timerCallback()
{
    // The previous clip goes once the playback clip is complete and heard alone (or not
    // heard at all, so nothing is handed over).
    {
        const juce::ScopedLock lock (clipBuildLock);
        const auto playback = loadClip (playbackClip);

        if (loadClip (previousClip) != nullptr
            && (playback == nullptr
                || (playback->rendered.isComplete() && (settledClip.load() == playback.get() || ! previewPlaying.load()))))
            publishClip (previousClip, {});
    }

    const std::lock_guard<std::mutex> lock (clipOwnerMutex);
    releaseRetiredClips();

    if (retiredClips.empty() && previousClip.owner == nullptr)
        stopTimer();
}

//==============================================================================
// Preview transport (message thread)

bool BridgeAudioProcessor::installPreview (PreparedPreview prepared)
{
    if (prepared.source == nullptr || prepared.playback == nullptr)
        return false;

    bool needsBuild = false;
    {
        const juce::ScopedLock lock (clipBuildLock);
        const CommandScope command (*this);
        previewPlaying.store (false);
        previewActive.store (false);
        waitingForStart.store (false);
        playPosition.store (0.0);
        wantedHostTempo.store (hostBpm.load());

        const auto& source = *prepared.source;
        const auto spec = wantedSpec (source);
        pendingClip = nullptr;
        std::shared_ptr<const PreviewClip> playback, previous;

        if (! isTempoChange (prepared.tempo, spec.tempo) && prepared.pitch == spec.pitch)
        {
            playback = prepared.playback;
        }
        else if (auto clip = buildWorker->isRunning() ? makeClipFor (source, spec) : nullptr)
        {
            // Rendered by the worker from where playback starts. A copy made for this
            // transposition and a tempo within 2 % covers it until then.
            pendingClip = clip;
            playback = std::move (clip);
            needsBuild = true;

            if (prepared.playback != prepared.source && prepared.pitch == spec.pitch && prepared.tempo > 0.0
                && std::abs (prepared.tempo / spec.tempo - 1.0) < 0.02)
                previous = prepared.playback;
        }
        else
        {
            playback = prepared.source;
        }

        publishClip (sourceClip, std::move (prepared.source));
        publishClip (previousClip, std::move (previous));
        publishClip (playbackClip, std::move (playback));
        appliedTempo.store (spec.tempo);
        appliedPitch.store (spec.pitch);
    }

    if (needsBuild)
        requestBuild();

    return true;
}

void BridgeAudioProcessor::playPreview()
{
    const auto clip = loadClip (playbackClip);

    if (clip == nullptr)
        return;

    const CommandScope command (*this);

    if (playPosition.load() >= (double) clip->audio.getNumSamples())
        playPosition.store (0.0);

    previewActive.store (true);

    const auto pattern = oneShotPattern.load();
    const auto startNow = ! tempoSyncEnabled.load()
                       || ! hostPositionValid.load()
                       || ! hostIsPlaying.load()
                       || clip->isLoop
                       || (clip->isOneShot && pattern == 5);

    if (startNow)
    {
        waitingForStart.store (false);
        previewPlaying.store (true);
        return;
    }

    const auto ppq = hostPpqPosition.load();
    nextStartBeat.store (clip->isOneShot ? nextGridPoint (pattern, ppq) : std::ceil (ppq + 0.0001));
    previewPlaying.store (false);
    waitingForStart.store (true);
}

void BridgeAudioProcessor::pausePreview()
{
    const CommandScope command (*this);
    previewPlaying.store (false);
    previewActive.store (false);
    waitingForStart.store (false);
}

void BridgeAudioProcessor::stopPreview()
{
    const CommandScope command (*this);
    previewPlaying.store (false);
    previewActive.store (false);
    waitingForStart.store (false);
    playPosition.store (0.0);
}

void BridgeAudioProcessor::clearPreview()
{
    const juce::ScopedLock lock (clipBuildLock);
    const CommandScope command (*this);
    previewPlaying.store (false);
    previewActive.store (false);
    waitingForStart.store (false);
    playPosition.store (0.0);
    publishClip (sourceClip, {});
    publishClip (previousClip, {});
    publishClip (playbackClip, {});
    pendingClip = nullptr;
    appliedTempo.store (0.0);
}

void BridgeAudioProcessor::seekPreview (double proportion)
{
    // A NaN would become an out-of-range index on the audio thread.
    if (! std::isfinite (proportion))
        return;

    const auto clip = loadClip (playbackClip);

    if (clip == nullptr)
        return;

    const auto length = clip->audio.getNumSamples();
    const auto position = (double) length * juce::jlimit (0.0, 1.0, proportion);
    {
        const CommandScope command (*this);
        playPosition.store (position);
    }

    // A place the worker has not rendered and will not reach soon: it starts again from
    // there, rather than keep the preview waiting until it comes round to it. A loop held
    // to the host's position does not follow seeks.
    const auto phaseLocked = clip->isLoop && tempoSyncEnabled.load() && hostIsPlaying.load();

    if (phaseLocked || clip->rendered.isComplete())
        return;

    auto window = clip->rendered.load (length);
    window.count = juce::jmin (length, window.count + (int) (soonRenderedSeconds * clip->sampleRate));

    if (! window.contains (juce::jmin ((int) position, length - 1), length))
        requestBuild (true);
}

double BridgeAudioProcessor::progressOf (const PreviewClip* clip) const
{
    if (clip == nullptr || clip->audio.getNumSamples() <= 0)
        return 0.0;

    return juce::jlimit (0.0, 1.0, playPosition.load() / (double) clip->audio.getNumSamples());
}

double BridgeAudioProcessor::getPreviewProgress() const
{
    return progressOf (loadClip (playbackClip).get());
}

void BridgeAudioProcessor::setPreviewVolume (float volume)
{
    if (std::isfinite (volume))
        previewVolume.store (juce::jlimit (0.0f, 1.0f, volume));
}

} // namespace tovarine
