/*
 * Builds a sample's audio deterministically from a SampleRecord. The constructor turns the record
 * into layers of timed events, either drum patterns or tonal chords and lines, all drawn from the
 * record's voiceSeed, and indexes which event sounds at each step. raw then sums every layer's
 * active event at any frame index without keeping state, so frames can be computed in any order.
 * analyse scans a few points per waveform bucket to set record.gain so the estimated peak reaches
 * targetPeak, and stores a limited, rounded waveform; render applies that stored gain to every
 * frame.
 */
#include "Synth.h"

#include "Random.h"

#include <algorithm>
#include <cmath>

namespace tovarine::sandbox
{

namespace
{
constexpr double twoPi = 6.283185307179586;
// Peaks are estimated from this many evenly spaced points per waveform bucket rather than from
// every frame.
constexpr int scanPointsPerBucket = 10;
constexpr int chordScanPointsPerBucket = 40;   // summed voices peak briefly, so chords are looked at more closely
// Sits just above the limiter's 0.8 knee: a peak of 0.85 leaves limit as about 0.849.
constexpr double targetPeak = 0.85;

const int majorScale[] = { 0, 2, 4, 5, 7, 9, 11 };
const int minorScale[] = { 0, 2, 3, 5, 7, 8, 10 };

double midiToHz (int note)
{
    // Equal temperament around note 69 at 440 Hz; note 60 gives about 261.6 Hz.
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

// White noise with a random sign and a nearly constant magnitude: it sounds like any white noise, and
// a few points of it show its envelope as faithfully as every sample does.
double noiseAt (std::uint64_t seed, std::int64_t n)
{
    const auto bits = hashMix (seed, static_cast<std::uint64_t> (n));
    // Sixteen hash bits set the magnitude in 0.85–1.0 and the lowest bit sets the sign; the same
    // seed and frame always give the same value.
    const double magnitude = 0.85 + 0.15 * static_cast<double> ((bits >> 12) & 0xffff) / 65535.0;
    return (bits & 1) != 0 ? magnitude : -magnitude;
}

enum Family { bass, sustained, chordal, melodic };

Family familyOf (int instrument)
{
    // Ids not listed below fall through to melodic.
    const auto& id = instruments()[static_cast<size_t> (instrument)].id;
    if (id == "bass")
        return bass;
    if (id == "strings" || id == "pads" || id == "organ")
        return sustained;
    if (id == "piano" || id == "keys" || id == "guitar" || id == "plucks" || id == "bells")
        return chordal;
    return melodic;
}
} // namespace

Synth::Synth (const SampleRecord& record)
{
    if (record.isLoop)
    {
        // A beat lasts 60/bpm seconds and a sixteenth a quarter of that; at 120 bpm each step is
        // 0.125 s, and 4 bars give 64 steps.
        stepSeconds = 15.0 / record.bpm;   // sixteenth notes
        totalSteps = record.bars * 16;
    }
    else
    {
        // A one-shot is a single step spanning its whole duration.
        stepSeconds = record.duration;
        totalSteps = 1;
    }

    if (isTonalInstrument (record.instrument))
        buildTonal (record, record.voiceSeed);
    else
        buildDrums (record, record.voiceSeed);

    for (auto& layer : layers)
    {
        // Each step holds the index of the last event covering it, or -1 for silence; overlapping
        // events let the later one win, and events running past totalSteps are clipped.
        layer.eventAtStep.assign (static_cast<size_t> (totalSteps), -1);
        for (size_t e = 0; e < layer.events.size(); ++e)
            for (int s = layer.events[e].startStep; s < std::min (totalSteps, layer.events[e].startStep + layer.events[e].lengthSteps); ++s)
                layer.eventAtStep[static_cast<size_t> (s)] = static_cast<int> (e);
    }
}

void Synth::addEvent (Layer& layer, int startStep, int lengthSteps, double frequency, double velocity)
{
    layer.events.push_back ({ startStep, lengthSteps, frequency, velocity });
}

void Synth::buildDrums (const SampleRecord& record, std::uint64_t seed)
{
    Random random (seed);
    const auto& id = instruments()[static_cast<size_t> (record.instrument)].id;

    if (! record.isLoop)
    {
        Layer layer;
        // The order of draws from random fixes the result, so reordering any draw changes every
        // sample built from the same voiceSeed.
        layer.noiseSeed = random.next();
        if (id == "fx")
            layer.kind = Kind::noiseSwell;
        else if (id == "percussion")
            layer.kind = Kind::conga;
        else
        {
            const Kind hits[] = { Kind::kick, Kind::snare, Kind::hat, Kind::clap };
            layer.kind = hits[random.below (4)];
        }
        // Frequency lands in 160–420 Hz; conga uses it as pitch and noiseSwell as tremolo rate,
        // while the other kinds ignore it.
        addEvent (layer, 0, 1, 160.0 + 260.0 * random.unit(), 1.0);
        layers.push_back (std::move (layer));
        return;
    }

    if (id == "fx")
    {
        Layer swell;
        swell.kind = Kind::noiseSwell;
        swell.noiseSeed = random.next();
        for (int bar = 0; bar < totalSteps / 16; ++bar)
            addEvent (swell, bar * 16, 16, 0.5 + random.unit() * 4.0, 1.0);
        layers.push_back (std::move (swell));
        return;
    }

    if (id == "percussion")
    {
        Layer conga;
        conga.kind = Kind::conga;
        const double tones[] = { 190.0, 260.0, 340.0, 410.0 };
        for (int step = 0; step < totalSteps; ++step)
            if (step % 4 == 0 || random.below (100) < 35)
                addEvent (conga, step, 1, tones[random.below (4)], 0.5 + 0.5 * random.unit());
        layers.push_back (std::move (conga));
        return;
    }

    Layer kick, snare, hat;
    kick.kind = Kind::kick;
    snare.kind = Kind::snare;
    hat.kind = Kind::hat;
    snare.noiseSeed = random.next();
    hat.noiseSeed = random.next();
    const bool fourOnTheFloor = random.below (2) == 0;
    // 2 gives eighth-note hats, 1 gives sixteenths.
    const int hatEvery = random.below (2) == 0 ? 2 : 1;
    for (int step = 0; step < totalSteps; ++step)
    {
        const int inBar = step % 16;
        // Four on the floor puts kicks on steps 0, 4, 8 and 12; otherwise 0, 10 and a coin flip at
        // 7, which draws only when inBar is 7.
        if (fourOnTheFloor ? inBar % 4 == 0 : (inBar == 0 || inBar == 10 || (inBar == 7 && random.below (2) == 0)))
            addEvent (kick, step, std::min (4, totalSteps - step), 0, 1.0);
        if (inBar == 4 || inBar == 12)
            addEvent (snare, step, std::min (3, totalSteps - step), 0, 0.9);
        // Hats skip quarter-note positions, leaving them to the kick.
        if (step % hatEvery == 0 && inBar % 4 != 0)
            addEvent (hat, step, 1, 0, 0.4 + 0.3 * random.unit());
    }
    layers.push_back (std::move (kick));
    layers.push_back (std::move (snare));
    layers.push_back (std::move (hat));
}

void Synth::buildTonal (const SampleRecord& record, std::uint64_t seed)
{
    Random random (seed);
    // A quality of 2 selects minor; any other value selects major.
    const int* scale = record.quality == 2 ? minorScale : majorScale;
    // The tonic is counted from 1, so 1 maps onto the base C notes below.
    const int pitchClass = record.tonic - 1;
    const Family family = familyOf (record.instrument);
    const int baseOctaveNote = (family == bass ? 36 : 60) + pitchClass;   // C2 or C4 octave

    auto noteOf = [&] (int degree, int octaveShift)
    {
        // Floor division by 7: degree 9 is scale degree 2 an octave up, and degree -1 is degree 6
        // an octave down.
        const int wrapped = ((degree % 7) + 7) % 7;
        const int octave = (degree - wrapped) / 7 + octaveShift;
        return baseOctaveNote + scale[wrapped] + 12 * octave;
    };

    auto configure = [&] (Layer& layer)
    {
        layer.kind = Kind::tone;
        switch (family)
        {
            case bass:      layer.partials[1] = 0.35; layer.decay = 0.25; layer.sustain = 0.5; break;
            case sustained: layer.partials[1] = 0.25; layer.partials[2] = 0.12; layer.attack = 0.06; layer.decay = 1.0; layer.sustain = 0.8; break;
            case chordal:   layer.partials[1] = 0.3; layer.partials[2] = 0.1; layer.decay = 0.35; layer.sustain = 0.25; break;
            case melodic:   layer.partials[1] = 0.45; layer.partials[2] = 0.2; layer.attack = 0.01; layer.decay = 0.2; layer.sustain = 0.6; break;
        }
    };

    // Chords on the tonic, subdominant and dominant; the tonic holds every other bar, so the key is clear.
    const int progression[] = { 0, 3, 0, 4 };
    const int bars = std::max (1, totalSteps / 16);

    if (! record.isLoop)
    {
        // Pads and chordal one-shots play a triad on degrees 0, 2 and 4, with the root loudest.
        const int voices = family == sustained || family == chordal ? 3 : 1;
        for (int v = 0; v < voices; ++v)
        {
            Layer layer;
            configure (layer);
            addEvent (layer, 0, 1, midiToHz (noteOf (v * 2, 0)), v == 0 ? 1.0 : 0.6);
            layers.push_back (std::move (layer));
        }
        return;
    }

    // Spreads the four chords across the loop: with 8 bars each chord holds two bars; with 2 bars
    // indices 0 and 2 are both the tonic.
    auto chordRoot = [&] (int bar) { return bars == 1 ? 0 : progression[(bar * 4 / bars) % 4]; };

    if (family == sustained)
    {
        for (int v = 0; v < 3; ++v)
        {
            Layer layer;
            configure (layer);
            for (int bar = 0; bar < bars; ++bar)
                addEvent (layer, bar * 16, 16, midiToHz (noteOf (chordRoot (bar) + v * 2, 0)), v == 0 ? 1.0 : 0.6);
            layers.push_back (std::move (layer));
        }
        return;
    }

    if (family == chordal)
    {
        for (int v = 0; v < 3; ++v)
        {
            Layer layer;
            configure (layer);
            for (int bar = 0; bar < bars; ++bar)
                for (int hit : { 0, 6, 10 })
                    addEvent (layer, bar * 16 + hit, hit == 10 ? 6 : 4 + (hit == 0 ? 2 : 0),
                              midiToHz (noteOf (chordRoot (bar) + v * 2, 0)), v == 0 ? 1.0 : 0.55);
            layers.push_back (std::move (layer));
        }
        return;
    }

    // Bass lines and melodies over the chords.
    Layer layer;
    configure (layer);
    for (int bar = 0; bar < bars; ++bar)
    {
        for (int step = 0; step < 16;)
        {
            // Length is drawn even for a rest, so a rest lasts 1–3 steps for bass or 1–4 for
            // melody; the first step of a bar is never a rest.
            const int length = 1 + static_cast<int> (random.below (family == bass ? 3 : 4));
            const bool rest = step != 0 && random.below (100) < 25;
            if (! rest)
            {
                // Every beat lands on the chord's root; the notes between wander over the chord.
                const int chordTones[] = { 0, 0, 0, 2, 4 };
                // Three of five choices are the root, so off-beat notes favour it over the third
                // and fifth.
                const int degree = chordRoot (bar) + (step % 4 == 0 ? 0 : chordTones[random.below (5)]);
                // Notes are cut at the bar line so they never spill into the next chord.
                addEvent (layer, bar * 16 + step, std::min (length, 16 - step), midiToHz (noteOf (degree, 0)), 0.7 + 0.3 * random.unit());
            }
            step += length;
        }
    }
    layers.push_back (std::move (layer));
}

double Synth::layerValue (const Layer& layer, double tau, double length, const Event& event, std::int64_t n) const
{
    // A short fade at the end of every event keeps steps click-free.
    const double tail = std::min (1.0, (length - tau) / 0.004);
    const double v = event.velocity * tail;

    switch (layer.kind)
    {
        case Kind::kick:
        {
            // The phase integrates a pitch of 45 + 75·e^(-30τ) Hz, a sweep from 120 Hz down to 45
            // Hz.
            const double phase = twoPi * (45.0 * tau + 75.0 * (1.0 - std::exp (-30.0 * tau)) / 30.0);
            return v * std::sin (phase) * std::exp (-7.0 * tau);
        }
        case Kind::snare:
            return v * (0.5 * std::sin (twoPi * 185.0 * tau) * std::exp (-20.0 * tau)
                        + 0.6 * noiseAt (layer.noiseSeed, n) * std::exp (-14.0 * tau));
        case Kind::hat:
            return v * 0.6 * noiseAt (layer.noiseSeed, n) * std::exp (-45.0 * tau);
        case Kind::clap:
            // The fmod restarts a short decay every 12 ms, giving the clap's repeated bursts.
            return v * 0.7 * noiseAt (layer.noiseSeed, n) * std::exp (-18.0 * std::fmod (tau, 0.012) - 6.0 * tau);
        case Kind::conga:
            // The pitch starts 15% high and settles within a few tens of milliseconds.
            return v * std::sin (twoPi * event.frequency * tau * (1.0 + 0.15 * std::exp (-40.0 * tau))) * std::exp (-12.0 * tau);
        case Kind::noiseSwell:
            // A half-sine across the event's length makes the swell rise and fall.
            return v * 0.6 * noiseAt (layer.noiseSeed, n) * std::sin (3.141592653589793 * tau / length)
                   * (0.6 + 0.4 * std::sin (twoPi * event.frequency * tau));
        case Kind::tone:
        {
            const double attack = std::min (1.0, tau / layer.attack);
            const double envelope = attack * (layer.sustain + (1.0 - layer.sustain) * std::exp (-tau / layer.decay));
            // The second and third harmonics from one sine and cosine: the catalogue's first build evaluates this millions of times.
            const double w = twoPi * event.frequency * tau;
            const double s1 = std::sin (w), c1 = std::cos (w);
            // Double- and triple-angle identities give sin 2w and sin 3w without further trig
            // calls.
            const double s2 = 2.0 * s1 * c1;
            const double s3 = s1 * (3.0 - 4.0 * s1 * s1);
            return v * envelope * (layer.partials[0] * s1 + layer.partials[1] * s2 + layer.partials[2] * s3);
        }
    }
    return 0.0;
}

double Synth::raw (std::int64_t n) const
{
    const double t = static_cast<double> (n) / sampleRate;
    // Frames past the last step reuse it; the tau test below then silences them.
    const int step = std::clamp (static_cast<int> (t / stepSeconds), 0, totalSteps - 1);
    double sum = 0.0;
    for (const auto& layer : layers)
    {
        const int e = layer.eventAtStep[static_cast<size_t> (step)];
        if (e < 0)
            continue;
        const auto& event = layer.events[static_cast<size_t> (e)];
        const double start = event.startStep * stepSeconds;
        const double length = event.lengthSteps * stepSeconds;
        const double tau = t - start;
        // Guards against frames that the step table maps to an event but that fall outside it in
        // time.
        if (tau >= 0.0 && tau < length)
            sum += layerValue (layer, tau, length, event, n);
    }
    return sum;
}

double Synth::limit (double x)
{
    const double a = std::abs (x);
    // Linear below 0.8, then eased towards 0.99: an input of 1.2 comes out near 0.984.
    const double shaped = a < 0.8 ? a : 0.8 + 0.19 * std::tanh ((a - 0.8) / 0.19);
    return x < 0 ? -shaped : shaped;
}

void Synth::analyse (SampleRecord& record)
{
    const Synth synth (record);
    // More than one tone layer means summed voices, which get the denser chord scan.
    const auto tonalVoices = std::count_if (synth.layers.begin(), synth.layers.end(), [] (const Layer& l) { return l.kind == Kind::tone; });
    const std::int64_t frames = record.frameCount();
    std::vector<double> peaks (waveformPoints, 0.0);
    double overall = 0.0;
    for (int b = 0; b < waveformPoints; ++b)
    {
        const std::int64_t start = frames * b / waveformPoints;
        // Each bucket covers at least one frame, even when there are fewer frames than
        // waveformPoints.
        const std::int64_t end = std::max (start + 1, frames * (b + 1) / waveformPoints);
        const std::int64_t span = end - start;
        const int points = static_cast<int> (std::min<std::int64_t> (span, tonalVoices > 1 ? chordScanPointsPerBucket : scanPointsPerBucket));
        double peak = 0.0;
        for (int k = 0; k < points; ++k)
            peak = std::max (peak, std::abs (synth.raw (start + span * k / points)));
        peaks[static_cast<size_t> (b)] = peak;
        overall = std::max (overall, peak);
    }
    // A silent sample keeps a gain of 1 rather than dividing by nearly zero.
    record.gain = static_cast<float> (overall > 1e-9 ? targetPeak / overall : 1.0);
    record.waveform.resize (waveformPoints);
    for (int b = 0; b < waveformPoints; ++b)
        record.waveform[static_cast<size_t> (b)] = static_cast<float> (std::round (limit (record.gain * peaks[static_cast<size_t> (b)]) * 1000.0) / 1000.0);
}

std::vector<float> Synth::render (const SampleRecord& record)
{
    const Synth synth (record);
    std::vector<float> audio (static_cast<size_t> (record.frameCount()));
    for (size_t n = 0; n < audio.size(); ++n)
        audio[n] = static_cast<float> (limit (record.gain * synth.raw (static_cast<std::int64_t> (n))));
    return audio;
}

} // namespace tovarine::sandbox
