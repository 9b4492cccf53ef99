/*
 * Runs the paid downloads. A sample downloads at once. A pack first opens a PackConfirmation card,
 * which fetches the cost and the balance in the background and then either buys and unpacks the
 * pack or says the credits are too few. Work runs on background job pools, and results come back
 * through MessageManager::callAsync behind a SafePointer, so a closed editor is skipped.
 * downloadBusy stops downloads from overlapping. The accountGeneration captured at launch makes
 * stale results do nothing, and packConfirmationId matches a quote to the card that asked for it.
 */
#include "window/PluginEditor.h"
#include "platform/DesktopOpen.h"
#include "platform/NativeFileDrag.h"

#include "service/PackArchive.h"
#include "service/ServiceTransport.h"

#include <cmath>

namespace tovarine
{

// The card that asks before a whole pack is bought, or says the credits are too few.
// Defined here, beside the only flow that shows it. It opens while the pack's cost is
// still being asked for, with Yes held back until the cost and the balance are known.
class PackConfirmation : public juce::Component
{
public:
    // A rounded button, filled with the accent colour when primary and white otherwise, darkened
    // on hover or press and faded when disabled.
    class Choice : public juce::TextButton
    {
    public:
        Choice (TovarineLookAndFeel& lf, const juce::String& text, bool isPrimary)
            : juce::TextButton (text), lookAndFeel (lf), primary (isPrimary)
        {
        }

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override
        {
            auto colour = primary ? design::accent : design::white;
            // Each colour channel is divided by this factor, and alpha is left alone: for example,
            // a red of 0.9 becomes 0.9 / 1.15 ≈ 0.78 when pressed and 0.9 / 1.06 ≈ 0.85 when
            // hovered.
            const auto darken = down ? 1.15f : (highlighted ? 1.06f : 1.0f);
            colour = juce::Colour::fromFloatRGBA (colour.getFloatRed() / darken, colour.getFloatGreen() / darken,
                                                  colour.getFloatBlue() / darken, colour.getFloatAlpha());
            const auto bounds = getLocalBounds().toFloat();

            // The 40% alpha is how Yes looks while the card is still quoting.
            g.setColour (isEnabled() ? colour : colour.withMultipliedAlpha (0.4f));
            g.fillRoundedRectangle (bounds, 8.0f);
            g.setColour (design::midnight);
            g.setFont (lookAndFeel.font (16.0f, false));
            g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);

            // The focus ring is inset by 3 px inside the fill.
            if (hasKeyboardFocus (true))
                g.drawRoundedRectangle (3.0f, 3.0f, bounds.getWidth() - 6.0f, bounds.getHeight() - 6.0f, 6.0f, 1.0f);
        }

    private:
        TovarineLookAndFeel& lookAndFeel;
        const bool primary;
    };

    enum class Stage
    {
        quoting,     // the cost and the balance are being asked for
        confirming,  // enough credits: Yes buys
        insufficient // too few credits: OK closes
    };

    // showPackConfirmation passes quoting for a new pack question and insufficient after a 402
    // from the purchase.
    PackConfirmation (TovarineLookAndFeel& lf, const juce::URL& serviceBaseUrl, std::function<void (bool)> choice,
                      Stage initialStage)
        : lookAndFeel (lf),
          onChoice (std::move (choice)),
          // Given at construction: assigning a URL over another trips the sanitizers (a null
          // memcpy of the empty body inside the framework).
          settingsLink ("Settings", serviceBaseUrl.getChildURL ("commerce/credit/"))
    {
        // noButton and settingsLink start hidden; setStage decides which of them shows.
        addChildComponent (noButton);
        addAndMakeVisible (primaryButton);
        addChildComponent (settingsLink);
        addAndMakeVisible (priceLabel);

        settingsLink.setFont (lookAndFeel.font (16.0f, false), false, juce::Justification::centredLeft);
        settingsLink.setColour (juce::HyperlinkButton::textColourId, design::accent);
        configureLabel (priceLabel, 16.0f, design::white, false);
        priceLabel.setBorderSize ({});
        priceLabel.setJustificationType (juce::Justification::centredLeft);

        // No and Escape report false; Yes and OK both report true, so the receiver must use
        // getStage() to tell them apart.
        noButton.onClick = [this] { onChoice (false); };
        primaryButton.onClick = [this] { onChoice (true); };
        setWantsKeyboardFocus (true);
        // setStage runs last because it sets the label text and calls resized(), and both need the
        // children set up.
        setStage (initialStage);
    }

    // packCardChosen reads the stage and the cost before it destroys the card.
    Stage getStage() const noexcept { return stage; }
    int getQuotedCost() const noexcept { return quotedCost; }

    // The cost the service quoted and the balance of the account.
    void setQuote (int cost, int credits)
    {
        quotedCost = cost;
        priceLabel.setText (countText (cost, "credit", "credits") + juce::String::fromUTF8 (" \xc2\xb7 you have ")
                                + juce::String (credits),
                            juce::dontSendNotification);
        // Equal amounts are enough: a cost of 10 with 10 credits gives confirming, and with 9
        // credits gives insufficient.
        setStage (credits < cost ? Stage::insufficient : Stage::confirming);
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        // Only a bare Escape closes the card, with the same result as No; any other key goes to
        // the parent.
        if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
        {
            onChoice (false);
            return true;
        }

        return false;
    }

    void resized() override
    {
        // The card is at most 460 px wide with a 12 px margin each side when the editor is
        // narrower, and always 240 px tall, centred.
        const auto cardWidth = juce::jmin (getWidth(), 484) - 24;
        card = { (getWidth() - cardWidth) / 2, (getHeight() - 240) / 2, cardWidth, 240 };
        // The primary button's right edge sits 32 px inside the card (x = card right − 132, width
        // 100). noButton sits 112 px to its left, which leaves a 12 px gap.
        primaryButton.setBounds (card.getX() + cardWidth + 24 - 156, card.getY() + 158, 100, 50);
        noButton.setBounds (primaryButton.getBounds().translated (-112, 0));

        const auto font = lookAndFeel.font (16.0f, false);
        // The link starts where the measured "Please go to " ends, so the text paint() draws on
        // either side of it lines up. The width gets 2 px of slack over the measured word.
        settingsLink.setBounds (card.getX() + 32 + juce::roundToInt (font.getStringWidthFloat ("Please go to ")),
                                card.getY() + 132, (int) std::ceil (font.getStringWidthFloat ("Settings")) + 2, 22);

        // Under the question; on the "Not enough credits" card, whose refill line is there,
        // beside its button.
        const auto left = card.getX() + 32;
        // On the insufficient card the label sits on the button row and shrinks to end 12 px
        // before the button. Otherwise it takes the line under the question. jmax keeps both
        // widths from going negative.
        priceLabel.setBounds (stage == Stage::insufficient
                                  ? juce::Rectangle<int> (left, card.getY() + 158, juce::jmax (0, primaryButton.getX() - 12 - left), 50)
                                  : juce::Rectangle<int> (left, card.getY() + 132, juce::jmax (card.getWidth() - 64, 0), 22));
    }

    void paint (juce::Graphics& g) override
    {
        const bool insufficient = stage == Stage::insufficient;
        const auto c = card.toFloat();
        g.setColour (design::surface);
        g.fillRoundedRectangle (c, 12.0f);
        g.setColour (design::white.withAlpha ((juce::uint8) 0x99));
        g.drawRoundedRectangle (c.getX() + 0.5f, c.getY() + 0.5f, c.getWidth() - 1.0f, c.getHeight() - 1.0f, 12.0f, 1.0f);
        // Draws a soft accent glow behind the primary button.
        juce::DropShadow (design::accent.withAlpha ((juce::uint8) 0x59), 24, {}).drawForRectangle (g, primaryButton.getBounds());

        const auto textWidth = juce::jmax (card.getWidth() - 64, 0);
        g.setColour (design::white);
        g.setFont (lookAndFeel.font (32.0f, true));
        g.drawText (insufficient ? "Not enough credits" : "Download entire pack?",
                    juce::Rectangle<int> (card.getX() + 32, card.getY() + 32, textWidth, 40),
                    juce::Justification::centredLeft, true);

        g.setFont (lookAndFeel.font (16.0f, false));
        // The body text may wrap to at most three lines within a 60 px box.
        g.drawFittedText (insufficient ? "Sorry. You do not have enough credits to purchase this pack."
                                       : "This action will download the entire pack. Are you sure\nyou wish to proceed?",
                          juce::Rectangle<int> (card.getX() + 32, card.getY() + 90, textWidth, 60),
                          juce::Justification::topLeft, 3, 1.0f);

        // The refill sentence is painted around the link's current bounds, so this depends on
        // resized() having placed settingsLink first.
        if (insufficient)
        {
            const auto link = settingsLink.getBounds();
            g.drawText ("Please go to ", juce::Rectangle<int> (card.getX() + 32, card.getY() + 132, link.getX() - card.getX() - 32, 22),
                        juce::Justification::centredLeft, true);
            g.drawText (" to refill.", juce::Rectangle<int> (link.getRight(), card.getY() + 132, 100, 22),
                        juce::Justification::centredLeft, true);
        }
    }

private:
    void setStage (Stage newStage)
    {
        stage = newStage;
        const bool insufficient = stage == Stage::insufficient;
        primaryButton.setButtonText (insufficient ? "OK" : "Yes");
        // Yes stays disabled while quoting so nothing can be bought before a cost exists;
        // packCardChosen checks the stage as well.
        primaryButton.setEnabled (stage != Stage::quoting);
        noButton.setVisible (! insufficient);
        settingsLink.setVisible (insufficient);

        // Only the quoting stage writes its own text. A card opened straight into insufficient
        // keeps the label empty, and confirming shows the text setQuote wrote.
        if (stage == Stage::quoting)
            priceLabel.setText ("Checking pack cost and credits...", juce::dontSendNotification);

        resized();
        repaint();
    }

    TovarineLookAndFeel& lookAndFeel;
    std::function<void (bool)> onChoice;
    // These members are declared after lookAndFeel, so the reference is bound before the buttons
    // use it.
    Choice noButton { lookAndFeel, "No", false };
    Choice primaryButton { lookAndFeel, "Yes", true };
    BrowserLink settingsLink;
    juce::Label priceLabel { "price" };
    Stage stage = Stage::quoting;
    int quotedCost = 0;
    // This rectangle is set by resized() and read by paint() and by the layout of the children.
    juce::Rectangle<int> card;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackConfirmation)
};

// The card component fills the whole editor, and the visible card is centred inside it by its own
// resized().
void BridgeAudioProcessorEditor::layoutPackConfirmation()
{
    if (packConfirmation != nullptr)
        packConfirmation->setBounds (getLocalBounds());
}

// Any card already open is deleted and replaced. The returned id, starting from 1, names this card
// so a late quote meant for an older one is ignored.
int64_t BridgeAudioProcessorEditor::showPackConfirmation (bool quoting, std::function<void (bool)> onChoice)
{
    packConfirmation.reset (new PackConfirmation (lookAndFeel, api.baseUrl, std::move (onChoice),
                                                  quoting ? PackConfirmation::Stage::quoting
                                                          : PackConfirmation::Stage::insufficient));
    addAndMakeVisible (*packConfirmation);
    layoutPackConfirmation();
    packConfirmation->toFront (true);

    // Focus is taken only when the card is actually on screen, so that Escape reaches keyPressed.
    if (packConfirmation->isShowing())
        packConfirmation->grabKeyboardFocus();

    return ++packConfirmationId;
}

// Both a pack and a sample need a sign-in first; a pack then goes to the confirmation card instead
// of downloading directly.
void BridgeAudioProcessorEditor::requestDownload (const Sound& sound)
{
    if (sound.isPack)
    {
        if (api.token.isEmpty())
            showSignIn();
        else
            confirmPackDownload (sound);
        return;
    }

    if (api.token.isEmpty())
    {
        showSignIn();
        return;
    }

    const auto file = ApiClient::localSoundFile ((long long) sound.id, (long long) sound.packId, sound.title);

    // A sample that is owned and already on disk is only revealed, with no download, though the
    // account is still refreshed.
    if (sound.owned && file.existsAsFile())
    {
        statusLabel.setText ("Already on this computer - no credits spent. Revealing file in " + fileManagerName() + ".",
                             juce::dontSendNotification);
        revealInFileManager (file);
        refreshAccount();
        return;
    }

    downloadSample (sound);
}

// The packs flag tells pack rows apart from sample rows that share the same id.
void BridgeAudioProcessorEditor::setRowsDownloading (int64_t id, bool packs, bool downloading)
{
    for (auto& row : rows)
        if (row->getSound().isPack == packs && row->getSound().id == id)
            row->setDownloading (downloading);
}

void BridgeAudioProcessorEditor::startDownloadProgress (const juce::String& title)
{
    downloadBusy = true;
    // Each download gets fresh shared atomics: the worker keeps its own copy, so a reset here
    // never leaves it writing to freed memory. A value of −1 stands for progress not yet known.
    downloadProgress = std::make_shared<std::atomic<double>> (-1.0);
    downloadUnpacking = std::make_shared<std::atomic<bool>> (false);
    statusLabel.setVisible (false);
    statusLabel.setText ("Downloading " + title + "...", juce::dontSendNotification);
}

void BridgeAudioProcessorEditor::endDownloadProgress()
{
    downloadBusy = false;
    downloadProgress.reset();
    downloadUnpacking.reset();
    statusLabel.setVisible (true);
    repaint();
}

void BridgeAudioProcessorEditor::downloadSample (const Sound& sound)
{
    // A click during another download or pack question is ignored silently.
    if (downloadBusy)
        return;

    startDownloadProgress (sound.title);
    setRowsDownloading (sound.id, false, true);

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);
    // The worker uses a copy of the API settings as they were at the click, together with the
    // generation to check the result against.
    const auto client = api;
    const auto generation = accountGeneration;
    const auto id = sound.id;
    const auto progress = downloadProgress;

    // The instance's, not the window's: a download goes on when its window closes.
    const bool started = bridgeProcessor.instanceJobs.launch ([safeThis, client, generation, id, progress]
    {
        // The progress callback runs on the worker thread and only stores into the shared atomic.
        auto result = downloadSampleFile (client, (long long) id, [progress] (double p) { progress->store (p); });

        juce::MessageManager::callAsync ([safeThis, generation, id, result = std::move (result)]
        {
            if (safeThis != nullptr)
                safeThis->applySampleDownload (id, generation, result);
        });
    });

    // If the job cannot be launched, the result is applied as a connection failure right away, so
    // the busy state and the row still reset.
    if (! started)
    {
        SampleDownloadResult unreachable;
        unreachable.error = connectionFailedMessage;
        applySampleDownload (id, generation, unreachable);
    }
}

void BridgeAudioProcessorEditor::applySampleDownload (int64_t id, int64_t generation, const SampleDownloadResult& result)
{
    // The busy state clears before the generation check, so even a stale result unblocks new
    // downloads.
    endDownloadProgress();

    // A result from a different account generation changes nothing else: no row, status or
    // ownership update.
    if (accountGeneration != generation)
        return;

    setRowsDownloading (id, false, false);
    statusLabel.setText (result.ok ? "Downloaded. Drag the sample's download button into your DAW." : result.error,
                         juce::dontSendNotification);
    refreshAccount();

    // Mirrored even when saving failed, so the next click re-fetches without a charge.
    if (result.owned)
        for (auto& row : rows)
            if (! row->getSound().isPack && row->getSound().id == id)
            {
                // Only the rows' copies of the sound are marked owned, which is enough to change
                // their tooltip and look.
                row->getSound().owned = true;
                row->refreshDownloadTooltip();
                row->repaint();
            }
}

void BridgeAudioProcessorEditor::confirmPackDownload (const Sound& pack)
{
    // Nothing starts while a download runs or a card is already open.
    if (downloadBusy || packConfirmation != nullptr)
        return;

    // The editor stays busy for the whole question, so a sample download cannot start meanwhile.
    // applyPackQuote or packCardChosen clears it.
    downloadBusy = true;

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);
    const auto client = api;
    const auto generation = accountGeneration;

    // The card opens at once and asks while the cost is fetched; closing it drops the question.
    const auto card = showPackConfirmation (true, [safeThis, generation, pack] (bool accepted)
    {
        // The card is never deleted inside its own click or key handler.
        juce::MessageManager::callAsync ([safeThis, generation, pack, accepted]
        {
            if (safeThis != nullptr)
                safeThis->packCardChosen (pack, generation, accepted);
        });
    });

    // Each question gets a new job pool in place of any earlier one, so resetting the pointer
    // affects only this quote.
    packQuoteJobs = std::make_unique<BackgroundJobs>();

    const bool started = packQuoteJobs->launch ([safeThis, client, generation, card, id = pack.id]
    {
        // The worker makes two requests in turn: the pack's cost, then the account profile for the
        // balance.
        auto quote = quotePack (client, (long long) id);
        auto profile = client.accountProfile();

        juce::MessageManager::callAsync ([safeThis, generation, card, quote = std::move (quote), profile = std::move (profile)]
        {
            if (safeThis != nullptr)
                safeThis->applyPackQuote (generation, card, quote, profile);
        });
    });

    if (! started)
    {
        PackQuote unreachable;
        unreachable.error = connectionFailedMessage;
        // If the launch fails, the empty profile is never read, because the failed quote closes
        // the card first.
        applyPackQuote (generation, card, unreachable, {});
    }
}

void BridgeAudioProcessorEditor::applyPackQuote (int64_t generation, int64_t card, const PackQuote& quote,
                                                 const AccountProfile& profile)
{
    // A card closed while it asked took the question, and the busy state, with it.
    if (packConfirmation == nullptr || packConfirmationId != card)
        return;

    // The busy state and the pool are cleared before the early returns below, so every outcome
    // frees them.
    downloadBusy = false;
    packQuoteJobs.reset();

    // If the account changed while the question was asked, the card closes without a message.
    if (accountGeneration != generation)
    {
        packConfirmation.reset();
        return;
    }

    if (! quote.ok)
    {
        packConfirmation.reset();
        statusLabel.setText (quote.error, juce::dontSendNotification);
        return;
    }

    if (! profile.ok)
    {
        packConfirmation.reset();
        // A status from 1 to 499 means the service answered, so the user is asked to retry.
        // Anything else counts as a connection failure: for example, 401 gives "Cannot check
        // credits" and 0 or 503 gives connectionFailedMessage.
        statusLabel.setText (profile.statusCode >= 1 && profile.statusCode <= 499 ? "Cannot check credits. Please try again."
                                                                                 : connectionFailedMessage,
                             juce::dontSendNotification);
        return;
    }

    // setQuote moves the card on to confirming or insufficient.
    packConfirmation->setQuote (quote.cost, profile.credits);
}

void BridgeAudioProcessorEditor::packCardChosen (const Sound& pack, int64_t generation, bool accepted)
{
    // A second click on the card, posted before the first closed it, finds nothing to do.
    if (packConfirmation == nullptr)
        return;

    // The stage and the cost are read out before reset() destroys the card.
    const auto stage = packConfirmation->getStage();
    const auto cost = packConfirmation->getQuotedCost();
    packConfirmation.reset();

    // Closing while still quoting can come only from No or Escape, since Yes is disabled then.
    if (stage == PackConfirmation::Stage::quoting)
    {
        packQuoteJobs.reset(); // stops the question where it is
        downloadBusy = false;
        return;
    }

    // No, Escape and OK on a "Not enough credits" card only close it.
    if (! accepted || stage != PackConfirmation::Stage::confirming || accountGeneration != generation || downloadBusy)
        return;

    // The cost the card quoted goes along with the purchase request.
    downloadPack (pack, cost);
}

void BridgeAudioProcessorEditor::downloadPack (const Sound& pack, int cost)
{
    // Callers have already checked downloadBusy; this sets it again for the pack.
    startDownloadProgress (pack.title);
    setRowsDownloading (pack.id, true, true);

    juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);
    const auto client = api;
    const auto generation = accountGeneration;
    const auto id = pack.id;
    const auto progress = downloadProgress;
    // The unpacking flag is shared with the editor so it can tell downloading from unpacking.
    const auto unpacking = downloadUnpacking;

    const bool started = bridgeProcessor.instanceJobs.launch ([safeThis, client, generation, id, cost, progress, unpacking]
    {
        auto result = downloadPackFile (client, (long long) id, cost, [progress] (double p) { progress->store (p); });
        UnpackResult unpacked;

        // The archive stays; its sounds go into a folder of their own beside it.
        if (result.ok)
        {
            // The unpacking phase starts with progress back at 0 and the flag set.
            unpacking->store (true);
            progress->store (0.0);
            // Unpack progress stops at 0.99 until the result is applied. The stop callback lets
            // shutting down the instance's jobs interrupt the unpacking.
            unpacked = unpackArchive (result.file, ApiClient::unpackedFolderFor (result.file), {},
                                      [progress] (double p) { progress->store (juce::jmin (p, 0.99)); },
                                      [] { return BackgroundJobs::shouldStop(); });
        }

        juce::MessageManager::callAsync ([safeThis, generation, id, result = std::move (result), unpacked = std::move (unpacked)]
        {
            if (safeThis != nullptr)
                safeThis->applyPackDownload (id, generation, result, unpacked);
        });
    });

    if (! started)
    {
        PackDownloadResult unreachable;
        unreachable.error = connectionFailedMessage;
        applyPackDownload (id, generation, unreachable, {});
    }
}

void BridgeAudioProcessorEditor::applyPackDownload (int64_t id, int64_t generation, const PackDownloadResult& result,
                                                    const UnpackResult& unpacked)
{
    // As with samples, the busy state clears before the generation check.
    endDownloadProgress();

    if (accountGeneration != generation)
        return;

    for (auto& row : rows)
    {
        auto& sound = row->getSound();

        if (sound.isPack && sound.id == id)
        {
            row->setDownloading (false);

            // A purchase marks the pack as owned with every sample counted.
            if (result.purchased)
            {
                sound.owned = true;
                sound.ownedSampleCount = sound.sampleCount;
                row->refreshDownloadTooltip();
                row->repaint();
            }
        }
        else if (! sound.isPack && sound.packId == id && result.purchased)
        {
            // The pack's samples are bought with it; those unpacked here can be dragged.
            sound.owned = true;
            row->refreshDownloadTooltip();
        }
    }

    // A pack that downloaded but failed to unpack reports the unpack error plus where the archive
    // lies. Otherwise the status shows success or the download error.
    if (result.ok && ! unpacked.ok)
        statusLabel.setText (unpacked.error + " The archive is saved in Downloads/Tovarine Sounds.", juce::dontSendNotification);
    else
        statusLabel.setText (result.ok ? "Pack saved to Downloads/Tovarine Sounds." : result.error, juce::dontSendNotification);

    // 402 opens the "Not enough credits" card directly. Its callback closes it later through
    // callAsync, never inside its own click.
    if (result.statusCode == 402)
    {
        juce::Component::SafePointer<BridgeAudioProcessorEditor> safeThis (this);
        showPackConfirmation (false, [safeThis] (bool)
        {
            juce::MessageManager::callAsync ([safeThis]
            {
                if (safeThis != nullptr)
                    safeThis->packConfirmation.reset();
            });
        });
    }

    // The account is refreshed after every outcome of the download.
    refreshAccount();
}

} // namespace tovarine

// Defines deletion for std::unique_ptr<PackConfirmation> here, where the class is complete.
void std::default_delete<tovarine::PackConfirmation>::operator() (tovarine::PackConfirmation* card) const
{
    delete card;
}
