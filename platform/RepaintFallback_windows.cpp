#include "platform/RepaintFallback.h"

namespace tovarine
{

struct RepaintFallback::Watch : private juce::Timer
{
    explicit Watch (juce::Component& windowToWatch)
        : window (windowToWatch), vBlank (&windowToWatch, [this] { lastVBlankMs = juce::Time::getMillisecondCounter(); })
    {
        startTimer (intervalMs);
    }

    ~Watch() override { stopTimer(); }

    void timerCallback() override
    {
        if (window.getPeer() == nullptr || juce::Time::getMillisecondCounter() - lastVBlankMs < silenceMs)
            return;

        // Painting can deliver messages that close a window, so every peer is checked again first.
        juce::Array<juce::ComponentPeer*> peers;

        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            peers.add (juce::ComponentPeer::getPeer (i));

        for (auto* peer : peers)
            if (juce::ComponentPeer::isValidPeer (peer))
                peer->performAnyPendingRepaintsNow();
    }

    // About the display's own pace at 30 Hz; a display that does report its vertical blank
    // does so within a frame, long before the silence counts.
    static constexpr int intervalMs = 33, silenceMs = 250;

    juce::Component& window;
    juce::uint32 lastVBlankMs = 0;
    juce::VBlankAttachment vBlank;
};

RepaintFallback::RepaintFallback (juce::Component& window) : watch (std::make_unique<Watch> (window)) {}

RepaintFallback::~RepaintFallback() = default;

} // namespace tovarine
