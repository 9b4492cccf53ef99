#include "service/BackgroundJobs.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = RUN_ALL_TESTS();
    // Jobs a test left running post their answers to the message manager: they end before it goes.
    tovarine::BackgroundJobs::finishAll (10000);
    return result;
}
