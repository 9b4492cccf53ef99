#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tovarine
{

// Loads artwork for the rows of every window in the process: a few loads run at a time,
// and rows asking for the same address share one fetch and one decode.
class ArtworkLoader
{
public:
    static constexpr int maxLoads = 4;

    using Ticket = std::shared_ptr<void>;

    // Message thread. onLoaded runs later on the message thread with the picture (null
    // when it could not be loaded), as long as the returned ticket is still held: a row
    // drops its ticket when it goes, and a load nobody holds a ticket for is skipped.
    static Ticket request (const juce::URL& url, std::function<void (const juce::Image&)> onLoaded);

    // Addresses queued or loading now (for tests).
    static int pending();
};

} // namespace tovarine
