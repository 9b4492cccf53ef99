// tovarine-render-window: opens the browser window headless against a marketplace, waits for
// its answers and writes what it paints, in a few sizes and states, to PNG files.
//
//   tovarine-render-window --url http://127.0.0.1:PORT [--out FOLDER]

#include "window/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <iostream>

namespace juce
{
// The framework's one-message pump; its public loop cannot be restarted once stopped.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tovarine
{

// What the renderer needs to see and change inside the window.
struct EditorInspector
{
    using Editor = BridgeAudioProcessorEditor;

    static bool idle (const Editor& e) { return ! e.searching; }
    static bool filtersLoaded (const Editor& e) { return e.typeFilter.getNumItems() > 0; }
    static void showPacks (Editor& e) { e.showPacks(); }
    static void showSounds (Editor& e) { e.showSounds(); }
    static void openFirstPack (Editor& e)
    {
        if (! e.rows.empty())
            e.openPack (e.rows.front()->getSound());
    }
    static void collapseWithFilters (Editor& e)
    {
        e.filtersExpanded = false;

        if (! e.genreFilter.choices.empty())
            e.genreFilter.selectedIds = { e.genreFilter.choices.front().id };

        e.genreFilter.refreshLabel();

        e.bpmModeFilter.setSelectedId (3, juce::dontSendNotification);
        e.updateBpmControls();
        e.beginSearch (1);
    }
};

} // namespace tovarine

namespace
{
using tovarine::EditorInspector;

void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump (10);
    }

    return true;
}

// Rows fetch their artwork after they appear, so by default the picture waits a moment.
bool save (juce::Component& window, const juce::File& file, int settleMs = 800)
{
    pump (settleMs);
    const auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return false;
    }

    std::cout << file.getFullPathName() << "\n";
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String url, out = "window-pictures";

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String name (argv[i]);

        if (name == "--url")
            url = argv[i + 1];
        else if (name == "--out")
            out = argv[i + 1];
    }

    if (! (url.startsWith ("http://") || url.startsWith ("https://")))
    {
        std::cerr << "usage: tovarine-render-window --url http://127.0.0.1:PORT [--out FOLDER]\n";
        return 2;
    }

    setenv ("TOVARINE_SERVICE_URL", url.toRawUTF8(), 1);
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (out);
    folder.createDirectory();

    juce::ScopedJuceInitialiser_GUI gui;
    bool ok = true;
    {
        tovarine::BridgeAudioProcessor processor;
        auto editor = std::make_unique<tovarine::BridgeAudioProcessorEditor> (processor);
        auto& e = *editor;

        // Before any answer has been delivered: the rows that only fill the list.
        ok = save (e, folder.getChildFile ("window-980x720-before-answers.png"), 0);

        const auto settled = [&e] { return EditorInspector::idle (e) && EditorInspector::filtersLoaded (e); };
        const auto render = [&] (int w, int h, const char* name)
        {
            e.setSize (w, h);
            ok = pumpUntil ([&e] { return EditorInspector::idle (e); }, 15000) && save (e, folder.getChildFile (name)) && ok;
        };

        if (! pumpUntil (settled, 30000))
        {
            std::cerr << "the window got no answer from " << url << "\n";
            return 1;
        }

        render (980, 720, "window-980x720.png");
        render (560, 620, "window-560x620.png");

        EditorInspector::collapseWithFilters (e);
        render (980, 720, "window-980x720-collapsed-filters.png");

        EditorInspector::showPacks (e);
        render (980, 720, "window-980x720-packs.png");

        EditorInspector::openFirstPack (e);
        render (759, 720, "window-759x720-pack-open.png");

        editor.reset();
        pump (200);
    }

    return ok ? 0 : 1;
}
