#include "HostSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cstdlib>
#include <string>

namespace juce
{
// The framework's one-message pump (its public loop cannot be restarted once stopped).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tovarine::test
{

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

const char* formatName (BridgeFormat format)
{
    return format == BridgeFormat::vst3 ? "VST3" : "LV2";
}

#if JUCE_PLUGINHOST_LV2
// LV2 hosts find bundles in ~/.lv2. The format searches there once, as it is made (a second
// search leaks in the framework's bundled lilv), so it is made with a home of ours whose
// ~/.lv2 holds only the built bundle; the process's own HOME is back straight after.
static std::unique_ptr<juce::AudioPluginFormat> makeLv2Format()
{
    static const struct Lv2Home
    {
        Lv2Home()
        {
            folder.getChildFile (".lv2").createDirectory();
            const juce::File bundle (TOVARINE_LV2_BUNDLE);
            bundle.createSymbolicLink (folder.getChildFile (".lv2").getChildFile (bundle.getFileName()), true);
        }

        ~Lv2Home() { folder.deleteRecursively(); }

        const juce::File folder { juce::File::createTempFile ("lv2-home") };
    } home;

    const auto* previous = std::getenv ("HOME");
    const std::string previousHome = previous != nullptr ? previous : "";
    setenv ("HOME", home.folder.getFullPathName().toRawUTF8(), 1);
    auto format = std::make_unique<juce::LV2PluginFormat>();

    if (previous != nullptr)
        setenv ("HOME", previousHome.c_str(), 1);
    else
        unsetenv ("HOME");

    return format;
}
#endif

static std::unique_ptr<juce::AudioPluginFormat> makeFormat (BridgeFormat format)
{
#if JUCE_PLUGINHOST_LV2
    if (format == BridgeFormat::lv2)
        return makeLv2Format();
#endif

    juce::ignoreUnused (format);
    return std::make_unique<juce::VST3PluginFormat>();
}

static std::unique_ptr<juce::PluginDescription> describe (juce::AudioPluginFormat& pluginFormat, BridgeFormat format)
{
    juce::OwnedArray<juce::PluginDescription> types;
    pluginFormat.findAllTypesForFile (types, format == BridgeFormat::vst3 ? TOVARINE_VST3_BUNDLE : TOVARINE_LV2_URI);

    if (types.size() != 1)
    {
        ADD_FAILURE() << "no single " << formatName (format) << " plug-in in " << (format == BridgeFormat::vst3 ? TOVARINE_VST3_BUNDLE : TOVARINE_LV2_BUNDLE);
        return {};
    }

    return std::unique_ptr<juce::PluginDescription> (types.removeAndReturn (0));
}

std::unique_ptr<juce::PluginDescription> describeBridgePlugin (BridgeFormat format)
{
    return describe (*makeFormat (format), format);
}

std::unique_ptr<juce::AudioPluginInstance> loadBridgePlugin (double sampleRate, int blockSize, BridgeFormat format)
{
    const auto pluginFormat = makeFormat (format);
    const auto description = describe (*pluginFormat, format);

    if (description == nullptr)
        return {};

    juce::String error;
    auto instance = pluginFormat->createInstanceFromDescription (*description, sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::StringArray programNamesSeenByHost (juce::AudioPluginInstance& instance, BridgeFormat format)
{
    juce::StringArray names;

    if (format == BridgeFormat::lv2)
    {
        for (int i = 0; i < instance.getNumPrograms(); ++i)
            names.add (instance.getProgramName (i));

        return names;
    }

    // The framework's VST3 host lists programs only behind a program-change parameter, which a
    // plug-in with one program has none of; hosts and validators read the unit's program list.
    struct ProgramLists : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            Steinberg::Vst::IUnitInfo* units = nullptr;
            auto* component = client.getIComponentPtr();
            if (component == nullptr || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk
                || units == nullptr)
                return;

            for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
            {
                Steinberg::Vst::ProgramListInfo info {};
                if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
                    continue;

                for (Steinberg::int32 program = 0; program < info.programCount; ++program)
                {
                    Steinberg::Vst::String128 name {};
                    if (units->getProgramName (info.id, program, name) == Steinberg::kResultOk)
                        names->add (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name)));
                }
            }

            units->release();
        }

        juce::StringArray* names = nullptr;
    } visitor;

    visitor.names = &names;
    instance.getExtensions (visitor);
    return names;
}

// JUCE 7.0.5's LV2 host on Linux embeds the plug-in's window in a desktop window of its own
// (an XEmbedComponent), which it then embeds in the editor. The X server resizes that inner
// window to the editor's size, but the framework's component for it keeps its first size of
// 1 x 1, so the window it gives the plug-in as parent stays one pixel wide and the plug-in's
// whole window is clipped away: the editor stays black. A host of ours sizes it.
static void fitLv2EmbeddingToEditor (const juce::Component& editor)
{
#if JUCE_LINUX
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* embedding = dynamic_cast<juce::XEmbedComponent*> (&juce::ComponentPeer::getPeer (i)->getComponent()))
            if (embedding->getWidth() <= 1)
                embedding->setSize (editor.getWidth(), editor.getHeight());
#else
    juce::ignoreUnused (editor);
#endif
}

HostWindow::HostWindow (juce::AudioProcessorEditor& editorToShow) : editor (editorToShow)
{
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (0);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    window.setContentNonOwned (&editor, true);
    editor.addComponentListener (this);
    fitLv2EmbeddingToEditor (editor);
}

HostWindow::~HostWindow()
{
    editor.removeComponentListener (this);
    window.clearContentComponent();
}

void HostWindow::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized)
        fitLv2EmbeddingToEditor (editor);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    PositionInfo info;
    const auto samples = samplePosition.load();
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setIsPlaying (playing.load());
    info.setTimeInSamples (samples);
    info.setTimeInSeconds ((double) samples / sampleRate);
    info.setPpqPosition ((double) samples / sampleRate * bpm / 60.0);
    return info;
}

} // namespace tovarine::test
