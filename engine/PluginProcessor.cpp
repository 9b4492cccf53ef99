#include "engine/PluginProcessor.h"
#include "engine/PreviewPlayer.h"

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
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      player (std::make_unique<Player> (*this))
{
    liveInstances.fetch_add (1);
    player->prepare (currentSampleRate.load());
    buildWorker = std::make_unique<WorkerThread> ([this] { runBuilds(); }, [this] { return workerWaitMs(); });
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
    player->prepare (rate);
}

void BridgeAudioProcessor::releaseResources()
{
    const CommandScope command (*this);
    sendCommand (CommandType::release);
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
    const PreviewClip* held[heldCount];

    for (int i = 0; i < heldCount; ++i)
        held[i] = audioHeld[i].load();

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
    bool commandsWaiting = false;
    {
        const CommandScope command (*this);
        passOnWaitingCommands();
        commandsWaiting = ! waitingCommands.empty();
    }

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

    if (retiredClips.empty() && previousClip.owner == nullptr && ! commandsWaiting)
        stopTimer();
}

//==============================================================================
// Preview transport (message thread)

void BridgeAudioProcessor::sendCommand (CommandType type, double value)
{
    passOnWaitingCommands();

    if (waitingCommands.empty() && commands.push ({ type, value }))
        return;

    waitingCommands.push_back ({ type, value });
    startTimer (20);
}

void BridgeAudioProcessor::passOnWaitingCommands()
{
    size_t passed = 0;

    while (passed < waitingCommands.size() && commands.push (waitingCommands[passed]))
        ++passed;

    waitingCommands.erase (waitingCommands.begin(), waitingCommands.begin() + (std::ptrdiff_t) passed);
}

BridgeAudioProcessor::HostSnapshot BridgeAudioProcessor::hostSnapshot() const
{
    return { hostPpqPosition.load(), hostBpm.load(), hostIsPlaying.load(), hostPositionValid.load(), hostBlockMs.load() };
}

double BridgeAudioProcessor::HostSnapshot::beatsAt (double nowMs) const
{
    if (! playing || ! std::isfinite (bpm) || bpm <= 0.0)
        return ppq;

    // A block a while back (a host that stopped calling) projects no further than a second.
    return ppq + juce::jlimit (0.0, 1000.0, nowMs - atMs) / 60000.0 * bpm;
}

bool BridgeAudioProcessor::installPreview (PreparedPreview prepared)
{
    if (prepared.source == nullptr || prepared.playback == nullptr)
    {
        dropPrepared (std::move (prepared));
        return false;
    }

    bool needsBuild = false;
    {
        const juce::ScopedLock lock (clipBuildLock);
        wantedHostTempo.store (hostBpm.load());

        const auto& source = *prepared.source;
        const auto spec = wantedSpec (source);
        pendingClip = nullptr;
        std::shared_ptr<const PreviewClip> playback, previous;
        auto applied = spec;

        if (! isTempoChange (prepared.tempo, spec.tempo) && prepared.pitch == spec.pitch)
        {
            // Made for a tempo within the dead band: that tempo is what it is built for.
            playback = std::move (prepared.playback);
            applied.tempo = prepared.tempo;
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
                previous = std::move (prepared.playback);
        }
        else
        {
            playback = prepared.source;
        }

        {
            // The audio thread takes the new preview as new, not as a render handed over.
            const CommandScope command (*this);
            sendCommand (CommandType::install);
            previewPlaying.store (false);
            previewActive.store (false);
            waitingForStart.store (false);
            playPosition.store (0.0);
            playProgress.store (0.0);
        }

        publishClip (sourceClip, std::move (prepared.source));
        publishClip (previousClip, std::move (previous));
        publishClip (playbackClip, std::move (playback));
        appliedTempo.store (applied.tempo);
        appliedPitch.store (applied.pitch);
    }

    // What was prepared and is not used goes with the worker.
    dropPrepared (std::move (prepared));

    if (needsBuild)
        requestBuild();
    else
        buildWorker->wake(); // it settles what it may have to, and keeps an eye on offline renders

    return true;
}

void BridgeAudioProcessor::dropPrepared (PreparedPreview prepared)
{
    {
        const std::lock_guard<std::mutex> lock (clipOwnerMutex);

        for (auto* clip : { &prepared.source, &prepared.playback })
            if (*clip != nullptr && buildWorker->isRunning())
                unusedClips.push_back (std::move (*clip));
    }

    buildWorker->wake();
}

void BridgeAudioProcessor::playPreview()
{
    const auto clip = loadClip (playbackClip);

    if (clip == nullptr)
        return;

    const CommandScope command (*this);
    sendCommand (CommandType::play);

    // What the audio thread will make of it, shown at once.
    if (playPosition.load() >= (double) clip->audio.getNumSamples())
    {
        playPosition.store (0.0);
        playProgress.store (0.0);
    }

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
    sendCommand (CommandType::pause);
    previewPlaying.store (false);
    previewActive.store (false);
    waitingForStart.store (false);
}

void BridgeAudioProcessor::stopPreview()
{
    const CommandScope command (*this);
    sendCommand (CommandType::stop);
    previewPlaying.store (false);
    previewActive.store (false);
    waitingForStart.store (false);
    playPosition.store (0.0);
    playProgress.store (0.0);
}

void BridgeAudioProcessor::clearPreview()
{
    const juce::ScopedLock lock (clipBuildLock);
    {
        const CommandScope command (*this);
        sendCommand (CommandType::clear);
        previewPlaying.store (false);
        previewActive.store (false);
        waitingForStart.store (false);
        playPosition.store (0.0);
        playProgress.store (0.0);
    }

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

    proportion = juce::jlimit (0.0, 1.0, proportion);
    const auto length = clip->audio.getNumSamples();
    // A loop held to the host's position does not follow seeks.
    const auto heldToHost = clip->isLoop && tempoSyncEnabled.load() && hostIsPlaying.load();
    {
        const CommandScope command (*this);
        sendCommand (CommandType::seek, proportion);

        if (! (heldToHost && previewActive.load()))
        {
            playPosition.store ((double) length * proportion);
            playProgress.store (proportion);
        }
    }

    if (heldToHost)
        return;

    // The render and the decoder go there first unless they are about to.
    const auto frame = juce::jmin ((int) ((double) length * proportion), length - 1);

    if (! clip->rendered.isComplete())
        clip->rendered.want (frame);

    if (const auto source = loadClip (sourceClip); source != nullptr && source != clip && ! source->rendered.isComplete())
        source->rendered.want (juce::jmin ((int) ((double) source->audio.getNumSamples() * proportion),
                                           source->audio.getNumSamples() - 1));
}

double BridgeAudioProcessor::getPreviewProgress() const
{
    if (playbackClip.raw.load() == nullptr)
        return 0.0;

    return juce::jlimit (0.0, 1.0, playProgress.load());
}

void BridgeAudioProcessor::setPreviewVolume (float volume)
{
    if (std::isfinite (volume))
        previewVolume.store (juce::jlimit (0.0f, 1.0f, volume));
}

} // namespace tovarine
