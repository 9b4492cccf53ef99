// The whole plug-in as a person meets it: the built VST3 bundle in a host of our own, its
// window on a private X server, driven with real pointer and key events against the sandbox
// marketplace, and checked by what shows on the screen, what the host hears and what lands
// on disk. Pictures of every step go to the build tree (e2e-screenshots).
#include "BridgeState.h"
#include "HostAudio.h"
#include "HostSupport.h"
#include "PrivateDisplay.h"
#include "SandboxFixture.h"
#include "ScreenDriver.h"
#include "ScreenTest.h"
#include "WindowLayout.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdlib>

namespace tovarine::test
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double hostBpm = 100.0;
const juce::String searchTerm ("drums loop");

const juce::Colour midnight { 0xff1b1e27 };

// An audio file's first channel and rate; empty when it cannot be read.
std::vector<float> readFirstChannel (const juce::File& file, double& rate, int& bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64) 1 << 24)
        return {};

    rate = reader->sampleRate;
    bits = (int) reader->bitsPerSample;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

// Log energies of a sound in half-semitone bands from 55 Hz up five and a half octaves,
// summed over Hann-windowed blocks (Goertzel filters: a time stretch leaves them alone).
std::vector<double> bandEnergies (const std::vector<float>& samples, double rate)
{
    constexpr int block = 4096, bands = 132;
    std::vector<double> energy (bands, 1.0e-12);

    for (size_t start = 0; start + block <= samples.size(); start += block)
        for (int band = 0; band < bands; ++band)
        {
            const auto coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * 55.0 * std::pow (2.0, band / 24.0) / rate);
            double s1 = 0.0, s2 = 0.0;

            for (int i = 0; i < block; ++i)
            {
                const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (block - 1));
                const auto s0 = window * samples[start + (size_t) i] + coefficient * s1 - s2;
                s2 = s1;
                s1 = s0;
            }

            energy[(size_t) band] += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        }

    for (auto& e : energy)
        e = std::log (e);

    return energy;
}

// The transposition, in semitones, that best lines the original's spectrum up with the
// render's: the shift of the bands that correlates them most.
double spectralShiftSemitones (const std::vector<float>& original, double originalRate,
                               const std::vector<float>& render, double renderRate)
{
    const auto a = bandEnergies (original, originalRate);
    const auto b = bandEnergies (render, renderRate);
    int best = 0;
    double bestCorrelation = -2.0;

    for (int shift = -24; shift <= 24; ++shift)
    {
        std::vector<double> x, y;

        for (int i = 0; i < (int) a.size(); ++i)
            if (i + shift >= 0 && i + shift < (int) b.size())
            {
                x.push_back (a[(size_t) i]);
                y.push_back (b[(size_t) (i + shift)]);
            }

        const auto meanX = std::accumulate (x.begin(), x.end(), 0.0) / (double) x.size();
        const auto meanY = std::accumulate (y.begin(), y.end(), 0.0) / (double) y.size();
        double xy = 0.0, xx = 0.0, yy = 0.0;

        for (size_t i = 0; i < x.size(); ++i)
        {
            xy += (x[i] - meanX) * (y[i] - meanY);
            xx += (x[i] - meanX) * (x[i] - meanX);
            yy += (y[i] - meanY) * (y[i] - meanY);
        }

        const auto correlation = xy / std::sqrt (xx * yy + 1.0e-30);

        if (correlation > bestCorrelation)
        {
            bestCorrelation = correlation;
            best = shift;
        }
    }

    return best / 2.0;
}

juce::URL searchUrl (const juce::String& genre)
{
    auto url = juce::URL ("http://127.0.0.1/api/v1/samples/search/")
                   .withParameter ("q", searchTerm)
                   .withParameter ("page", "1")
                   .withParameter ("page_size", "40");

    if (genre.isNotEmpty())
        url = url.withParameter ("categories", genre);

    return url.withParameter ("order_by", "-purchases");
}

// A count as the window writes it: singular for one.
juce::String countText (int count, const char* singular, const char* plural)
{
    return juce::String (count) + " " + (count == 1 ? singular : plural);
}

// The preview volume in the state the host saves for the plug-in; -1 when there is none.
double savedPreviewVolume (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostBlob;
    instance.getStateInformation (hostBlob);
    const auto xml = BridgeState::pluginXml (BridgeFormat::vst3, hostBlob);
    return xml == nullptr ? -1.0 : xml->getDoubleAttribute ("previewVolume", -1.0);
}
} // namespace

class EndToEnd : public ScreenTest
{
};

TEST_F (EndToEnd, APersonSearchesAuditionsSignsInBuysAndDragsASample)
{
    // What the sandbox will answer, asked for the way the window asks.
    const auto token = demoToken (sandbox);
    ASSERT_TRUE (token.isNotEmpty());
    const auto startCredits = (int) askSandbox (sandbox, juce::URL ("http://127.0.0.1/api/v1/account/"), token).getProperty ("credits", -1);
    ASSERT_GT (startCredits, 0);
    const auto plain = askSandbox (sandbox, searchUrl ({}));
    const auto plainCount = (int) plain.getProperty ("count", 0);
    ASSERT_GT (plainCount, 0);

    // A one-word genre whose answer has a drum loop to play and, for the demo account, a loop to buy on screen.
    juce::String genreId, genreTitle;
    juce::var genreAnswer;
    int loopRow = -1, buyRow = -1;

    const auto filters = askSandbox (sandbox, juce::URL ("http://127.0.0.1/api/v1/samples/search/filters/"));
    const auto genres = filters.getProperty ("genres", {});
    ASSERT_TRUE (genres.isArray());

    for (const auto& genre : *genres.getArray())
    {
        const auto title = genre.getProperty ("title", {}).toString();

        if (title.containsAnyOf (" &-"))
            continue;

        const auto answer = askSandbox (sandbox, searchUrl (genre.getProperty ("id", {}).toString()), token);
        const auto* results = answer.getProperty ("results", {}).getArray();

        if (results == nullptr || results->size() < visibleRows)
            continue;

        loopRow = buyRow = -1;

        for (int i = 0; i < visibleRows - 1 && loopRow < 0; ++i)
            if ((bool) (*results)[i].getProperty ("is_loop", false) && (*results)[i].getProperty ("title", {}).toString().contains ("Drums Loop"))
                loopRow = i;

        for (int i = 0; i < visibleRows && buyRow < 0; ++i)
            if (! (bool) (*results)[i].getProperty ("owned", true) && (bool) (*results)[i].getProperty ("is_loop", false))
                buyRow = i;

        if (loopRow >= 0 && buyRow >= 0)
        {
            genreId = genre.getProperty ("id", {}).toString();
            genreTitle = title;
            genreAnswer = answer;
            break;
        }
    }

    ASSERT_TRUE (genreId.isNotEmpty()) << "no genre with a drum loop and a loop to buy in view";
    const auto& genreResults = *genreAnswer.getProperty ("results", {}).getArray();
    const auto genreCount = (int) genreAnswer.getProperty ("count", 0);
    const auto bought = genreResults[buyRow];
    const auto boughtId = (juce::int64) bought.getProperty ("id", 0);
    const auto boughtCost = (int) bought.getProperty ("credit_cost", 0);

    // The host: the bundle at 48 kHz / 512 with a playing 100 BPM transport.
    auto plugin = loadBridgePlugin (sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);
    ScriptedPlayHead playHead (hostBpm, sampleRate);
    plugin->setPlayHead (&playHead);
    plugin->prepareToPlay (sampleRate, blockSize);

    double chosenVolume = -1.0;
    {
        RecordingAudioThread audio (*plugin, playHead, blockSize, 150);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostWindow> (*editor);

        ASSERT_TRUE (ScreenDriver::waitFor ([&] { return editor->isShowing() && editor->getWidth() == 980; }, 10000));
        windowOrigin = editor->getScreenPosition();

        // 1. The window opens and shows the sandbox's first page.
        juce::String read;
        ASSERT_TRUE (showsText (pageLabelArea, "Page 1 of", 20000, &read)) << read;
        snap ("window-opened");

        // 2. A search typed into the box and sent with Return.
        screen->click (onScreen (searchBoxArea.getCentre()));
        screen->focusWindowUnderPointer();
        screen->typeText (searchTerm);
        screen->pressKey (XK_Return);
        const auto plainPages = juce::String ("Page 1 of ") + juce::String ((plainCount + 39) / 40);
        const auto firstTitle = (*plain.getProperty ("results", {}).getArray())[0].getProperty ("title", {}).toString();
        EXPECT_TRUE (showsTexts ({ { statusArea, juce::String (plainCount) + " catalogue sounds" },
                                   { pageLabelArea, plainPages },
                                   { titleOfRow (0), firstTitle } },
                                 15000, &read))
            << read;
        snap ("searched");

        // 3. A genre chosen from the genre filter's menu.
        // The menu opens asynchronously and ignores a click that comes too soon after it
        // appeared; like a person, look again and click again while the filter has not changed.
        const auto genreButtonText = genreFilterArea.reduced (8, 6).withTrimmedRight (20);
        bool genreChosen = false;

        for (int attempt = 0; attempt < 3 && ! genreChosen; ++attempt)
        {
            screen->click (onScreen (genreFilterArea.getCentre()));
            juce::Rectangle<int> genreItem;
            ASSERT_TRUE (ScreenDriver::waitFor ([&]
            {
                // The item whose whole line is the title ("House", not "Afro House").
                const auto menuColumn = onScreen (juce::Rectangle<int> (genreFilterArea.getX() - 8, genreFilterArea.getBottom(), 220, 720 - genreFilterArea.getBottom()));
                const auto words = screen->readWords (menuColumn);

                for (const auto& word : words)
                    if (normalisedText (word.text) == normalisedText (genreTitle)
                        && std::none_of (words.begin(), words.end(), [&word] (const ScreenDriver::Word& other)
                                         {
                                             // the tick box beside each item reads as a letter or a sign, never as a word
                                             return &other != &word && other.text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").length() >= 2
                                                    && std::abs (other.bounds.getCentreY() - word.bounds.getCentreY()) < word.bounds.getHeight() / 2;
                                         }))
                        genreItem = word.bounds;

                return ! genreItem.isEmpty();
            }, 10000, 100)) << "no menu item " << genreTitle << " (" << screen->keepLastRead ("genre-menu").getFullPathName() << ")";
            if (attempt == 0)
                snap ("genre-menu");
            pumpMessages (300);
            screen->click (genreItem.getCentre());
            genreChosen = showsText (genreButtonText, "Genre: " + genreTitle, 4000);

            if (! genreChosen)
                screen->pressKey (XK_Escape);
        }

        ASSERT_TRUE (genreChosen);
        EXPECT_TRUE (showsTexts ({ { statusArea, juce::String (genreCount) + " catalogue sounds" },
                                   { genreFilterArea.reduced (8, 6).withTrimmedRight (20), "Genre: " + genreTitle },
                                   { pageLabelArea, juce::String ("Page 1 of ") + juce::String ((genreCount + 39) / 40) },
                                   { titleOfRow (loopRow), genreResults[loopRow].getProperty ("title", {}).toString() } },
                                 15000, &read))
            << read;
        snap ("genre-filtered");

        // 4. Play on a drum loop: the host hears it, on its own beat grid.
        const auto silentUntil = audio.position();
        EXPECT_EQ (audio.firstSoundAfter (0), -1) << "the plug-in sounded before any preview";
        screen->click (onScreen (playButtonInRow (loopRow)));
        ASSERT_TRUE (ScreenDriver::waitFor ([&] { return audio.firstSoundAfter (silentUntil) >= 0; }, 15000)) << "no preview heard";
        const auto soundFrom = audio.firstSoundAfter (silentUntil);
        ASSERT_TRUE (ScreenDriver::waitFor ([&] { return audio.position() >= soundFrom + (juce::int64) (3.2 * sampleRate); }, 10000));
        snap ("loop-playing");
        const auto soundTo = audio.position();
        const auto onsets = onsetsBetween (audio.samples(), juce::jmax ((juce::int64) 0, soundFrom - blockSize), soundTo, sampleRate);
        EXPECT_GE (onsets.size(), 4u);
        // Hits on the sixteenth-note grid of the host, within 20 ms (the level crossing used
        // here trails a hit's true start by a few milliseconds, and the stretcher smears a few
        // tails into new crossings, so four in five must land); kicks on its beats.
        const auto fit = fitToBeatGrid (onsets, sampleRate, hostBpm);
        EXPECT_GE (fit.onGrid * 5, (int) onsets.size() * 4) << "hits off the grid at beats " << fit.offGrid;
        EXPECT_GE (fit.onBeats, 3) << "hits on the host's beats";

        // 5. The arrow key steps to the next row, which takes the highlight and the preview.
        screen->pressKey (XK_Down);
        const auto highlighted = midnight.darker (0.65f);
        EXPECT_TRUE (ScreenDriver::waitFor ([&]
        {
            return pixelAt (rowBackground (loopRow + 1)) == highlighted && pixelAt (rowBackground (loopRow)) == midnight;
        }, 3000)) << pixelAt (rowBackground (loopRow + 1)).toDisplayString (false);
        snap ("stepped-down");

        // 6. Sign in through the panel with the demo account.
        screen->click (onScreen (accountButtonArea.getCentre()));
        EXPECT_TRUE (showsText (signInCardArea.withHeight (60), "Sign in to Tovarine Sounds", 5000, &read)) << read;
        snap ("sign-in-panel");
        screen->click (onScreen (signInCardArea.getPosition() + juce::Point<int> (230, 135)));
        screen->typeText (SandboxFixture::demoEmail);
        screen->pressKey (XK_Return);
        screen->typeText (SandboxFixture::demoPassword);
        snap ("sign-in-typed");
        screen->pressKey (XK_Return);
        const auto account = juce::String (SandboxFixture::demoEmail) + " | " + juce::String (startCredits) + " credits";
        EXPECT_TRUE (showsTexts ({ { accountLabelArea, account },
                                   { statusArea, juce::String (genreCount) + " catalogue sounds" },
                                   { titleOfRow (buyRow), bought.getProperty ("title", {}).toString() } },
                                 15000, &read))
            << read;
        snap ("signed-in");

        // 7. A sample bought with its download button: the file arrives and the credits drop by its price.
        const auto downloads = home.getChildFile ("Downloads/Tovarine Sounds");
        screen->click (onScreen (downloadButtonInRow (buyRow)));
        EXPECT_TRUE (showsTexts ({ { statusArea, "Downloaded. Drag the sample's download button into your DAW." },
                                   { accountLabelArea, juce::String (startCredits - boughtCost) + " credits" } },
                                 20000, &read))
            << read;
        juce::File boughtFile;
        EXPECT_TRUE (ScreenDriver::waitFor ([&]
        {
            for (const auto& file : downloads.findChildFiles (juce::File::findFiles, false, juce::String (boughtId) + "-*"))
                if (file.getSize() > 0)
                    boughtFile = file;

            return boughtFile.existsAsFile();
        }, 5000)) << "nothing in " << downloads.getFullPathName();
        snap ("bought");

        // 8. The downloaded row's button dragged onto a drop target of another program.
        const auto log = home.getChildFile ("drop-target.log");
        juce::ChildProcess target;
        ASSERT_TRUE (target.start (juce::StringArray { XDND_TARGET_PATH, "accept", "1000", "100", "260", "300", log.getFullPathName() }, 0));
        ASSERT_TRUE (ScreenDriver::waitFor ([&] { return log.loadFileAsString().contains ("ready"); }, 5000));
        screen->moveTo (onScreen (downloadButtonInRow (buyRow)));
        screen->press();
        screen->dragTo (onScreen (downloadButtonInRow (buyRow)) + juce::Point<int> (12, 4), 2);
        screen->dragTo ({ 1130, 250 }, 12);
        screen->snap ("dragging", { 0, 0, 1280, 800 });
        screen->release();
        EXPECT_TRUE (ScreenDriver::waitFor ([&] { return log.loadFileAsString().contains ("data "); }, 5000)) << log.loadFileAsString();
        const auto uri = log.loadFileAsString().fromFirstOccurrenceOf ("data ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        EXPECT_TRUE (uri.startsWith ("file://")) << uri;
        EXPECT_EQ (juce::URL (uri.upToFirstOccurrenceOf ("\r", false, false)).getLocalFile(), boughtFile) << uri;
        EXPECT_TRUE (showsText (statusArea, "Drop accepted by destination.", 3500, &read)) << read;
        snap ("dropped");
        target.kill();

        // 9. The bought loop dragged as heard: transposed up three semitones with the pitch
        // control, Shift held as the drag starts. The drop waits for the render.
        const auto pitchCentre = onScreen (pitchControlArea.getCentre());
        screen->moveTo (pitchCentre);
        screen->press();
        screen->dragTo (pitchCentre - juce::Point<int> (0, 14), 4);
        screen->release();
        EXPECT_TRUE (showsText (pitchControlArea.reduced (6, 8), "Pitch: +3", 3000, &read)) << read;

        const auto heardLog = home.getChildFile ("drop-target-as-heard.log");
        juce::ChildProcess heardTarget;
        ASSERT_TRUE (heardTarget.start (juce::StringArray { XDND_TARGET_PATH, "accept", "1000", "100", "260", "300", heardLog.getFullPathName() }, 0));
        ASSERT_TRUE (ScreenDriver::waitFor ([&] { return heardLog.loadFileAsString().contains ("ready"); }, 5000));
        screen->moveTo (onScreen (downloadButtonInRow (buyRow)));
        screen->holdKey (XK_Shift_L, true);
        screen->press();
        screen->dragTo (onScreen (downloadButtonInRow (buyRow)) + juce::Point<int> (12, 4), 2);
        screen->holdKey (XK_Shift_L, false);
        screen->dragTo ({ 1130, 250 }, 12);
        screen->snap ("dragging-as-heard", { 0, 0, 1280, 800 });
        screen->release();
        EXPECT_TRUE (ScreenDriver::waitFor ([&] { return heardLog.loadFileAsString().contains ("data "); }, 90000)) << heardLog.loadFileAsString();
        const auto heardUri = heardLog.loadFileAsString().fromFirstOccurrenceOf ("data ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        const auto rendered = juce::URL (heardUri.upToFirstOccurrenceOf ("\r", false, false)).getLocalFile();
        EXPECT_EQ (rendered.getParentDirectory(), downloads.getChildFile ("Rendered")) << heardUri;
        EXPECT_TRUE (rendered.getFileName().endsWith ("(100 BPM, +3).wav")) << heardUri;
        EXPECT_TRUE (showsText (statusArea, "Drop accepted by destination.", 3500, &read)) << read;
        snap ("dropped-as-heard");
        heardTarget.kill();

        // The file received: whole bars at 100 BPM at the original's rate, in at least 24
        // bits, hits on the 100 BPM grid, its spectrum three semitones up from the original's.
        double originalRate = 0.0, renderRate = 0.0;
        int originalBits = 0, renderBits = 0;
        const auto original = readFirstChannel (boughtFile, originalRate, originalBits);
        const auto render = readFirstChannel (rendered, renderRate, renderBits);
        ASSERT_FALSE (original.empty());
        ASSERT_FALSE (render.empty());
        EXPECT_EQ (renderRate, originalRate);
        EXPECT_GE (renderBits, 24);
        const auto barFrames = renderRate * 60.0 / hostBpm * 4.0;
        const auto bars = (double) render.size() / barFrames;
        EXPECT_GE (bars, 0.99);
        EXPECT_LT (std::abs (bars - std::round (bars)) * barFrames, 1.5) << render.size() << " frames: " << bars << " bars";

        const auto heardOnsets = onsetsBetween (render, 0, (juce::int64) render.size(), renderRate);
        EXPECT_GE (heardOnsets.size(), 4u);
        const auto heardFit = fitToBeatGrid (heardOnsets, renderRate, hostBpm);
        EXPECT_GE (heardFit.onGrid * 5, (int) heardOnsets.size() * 4) << "rendered hits off the grid at beats " << heardFit.offGrid;
        EXPECT_NEAR (spectralShiftSemitones (original, originalRate, render, renderRate), 3.0, 0.5);

        // 10. A whole pack bought from the Packs tab, its price on the card first. The pack is
        // one in view that the credits left can buy and that holds a sound in a sharp key.
        const auto credits = startCredits - boughtCost;
        const auto packs = askSandbox (sandbox, juce::URL ("http://127.0.0.1/api/v1/packs/search/")
                                                    .withParameter ("q", "").withParameter ("page", "1")
                                                    .withParameter ("page_size", "40").withParameter ("order_by", "-purchases"),
                                       token);
        const auto* packResults = packs.getProperty ("results", {}).getArray();
        ASSERT_NE (packResults, nullptr);
        int packRow = -1, packCost = 0;
        juce::int64 packId = 0;
        juce::String packSlug, sharpTitle;

        for (int i = 0; i < juce::jmin (visibleRows, packResults->size()) && packRow < 0; ++i)
        {
            const auto& candidate = (*packResults)[i];
            const auto id = (juce::int64) candidate.getProperty ("id", 0);
            const auto cost = (int) askSandbox (sandbox, juce::URL ("http://127.0.0.1/api/v1/commerce/packs/" + juce::String (id) + "/download/")
                                                             .withParameter ("quote", "1"),
                                                token).getProperty ("credits", 0);
            const auto sounds = askSandbox (sandbox, juce::URL ("http://127.0.0.1/api/v1/samples/search/")
                                                         .withParameter ("pack_id", juce::String (id)).withParameter ("page_size", "100"));

            if ((bool) candidate.getProperty ("owned", true) || cost <= 0 || cost > credits || sounds.getProperty ("results", {}).getArray() == nullptr)
                continue;

            for (const auto& sound : *sounds.getProperty ("results", {}).getArray())
                if (sound.getProperty ("title", {}).toString().containsChar ('#'))
                    sharpTitle = sound.getProperty ("title", {}).toString();

            if (sharpTitle.isNotEmpty())
            {
                packRow = i;
                packId = id;
                packCost = cost;
                packSlug = candidate.getProperty ("slug", {}).toString();
            }
        }

        ASSERT_GE (packRow, 0) << "no pack in view that " << credits << " credits buy, with a sound in a sharp key";
        screen->click (onScreen (clearSearchArea.getCentre()));
        screen->click (onScreen (clearFiltersArea.getCentre()));
        EXPECT_TRUE (clickUntil (packsTabArea.getCentre(), [&]
        {
            return showsTexts ({ { statusArea, countText ((int) packs.getProperty ("count", 0), "catalogue pack", "catalogue packs") },
                                 { titleOfRow (packRow), (*packResults)[packRow].getProperty ("title", {}).toString() } },
                               10000, &read);
        })) << read;
        snap ("packs");

        screen->click (onScreen (fullPackButtonInRow (packRow)));
        EXPECT_TRUE (showsTexts ({ { packCardTitleArea, "Download entire pack?" },
                                   { packCardPriceArea, countText (packCost, "credit", "credits") },
                                   { packCardPriceArea, "you have " + juce::String (credits) } },
                                 15000, &read))
            << read;
        snap ("pack-card");
        screen->click (onScreen (packCardYesArea.getCentre()));
        EXPECT_TRUE (showsTexts ({ { statusArea, "Pack saved to Downloads/Tovarine Sounds." },
                                   { accountLabelArea, countText (credits - packCost, "credit", "credits") } },
                                 120000, &read))
            << read;
        snap ("pack-bought");

        // Unpacked straight into the pack's folder, the sharp of the key kept in the name.
        const auto packFolder = downloads.getChildFile ("pack-" + juce::String (packId) + "-" + packSlug);
        EXPECT_TRUE (packFolder.getChildFile (sharpTitle + ".wav").existsAsFile())
            << sharpTitle << " not in " << packFolder.getFullPathName() << ": "
            << [&] { juce::StringArray names; for (const auto& f : packFolder.findChildFiles (juce::File::findFilesAndDirectories, false)) names.add (f.getFileName()); return names.joinIntoString (", "); }();

        // 11. The preview volume set with its slider is what the host saves.
        screen->click (onScreen (juce::Point<int> (volumeSliderArea.getX() + volumeSliderArea.getWidth() * 3 / 10, volumeSliderArea.getCentreY())));
        EXPECT_TRUE (ScreenDriver::waitFor ([&]
        {
            chosenVolume = savedPreviewVolume (*plugin);
            return chosenVolume >= 0.0 && chosenVolume < 0.9;
        }, 3000)) << "saved volume " << chosenVolume;
        EXPECT_NEAR (chosenVolume, 0.3, 0.15);
        snap ("volume-set");

        window.reset();
        editor.reset();
        pumpMessages (100);
        EXPECT_TRUE (audio.outputFinite());
    }

    // 12. A new instance given the saved state restores that volume.
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
    plugin.reset();

    auto restored = loadBridgePlugin (sampleRate, blockSize);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (savedPreviewVolume (*restored), chosenVolume, 1.0e-6);
}

} // namespace tovarine::test
