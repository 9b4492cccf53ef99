// A host lets the plug-in go while its window still has work in flight: the service is
// slow to answer, a preview is being stretched and artwork is being fetched. The host
// closes the window, deletes the instance and unloads the bundle, then lives on until the
// service would have answered. Whatever of ours was running must have ended before the
// library's code was unmapped, or this process crashes (or, under the sanitizers, reports).
#include "HostSupport.h"
#include "PrivateDisplay.h"
#include "WindowLayout.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/resource.h>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace tovarine::test
{

namespace
{
using namespace std::chrono_literals;

constexpr auto slowAnswerDelay = 10s;

// The marketplace, slow where it hurts: the search answers at once with rows whose previews
// and artwork (and the filter and release requests) answer only after ten seconds. One
// preview answers at once with a long loop, which the window then stretches to the host tempo.
class SlowService
{
public:
    SlowService()
    {
        longLoop = makeLongLoop();

        server.Get ("/api/v1/samples/search/", [this] (const httplib::Request& request, httplib::Response& response)
        {
            record (request.path);
            response.set_content (searchAnswer(), "application/json");
        });

        server.Get ("/preview/long-loop.wav", [this] (const httplib::Request& request, httplib::Response& response)
        {
            response.set_content (longLoop, "audio/wav");
            record (request.path);
        });

        server.Get (".*", [this] (const httplib::Request& request, httplib::Response& response)
        {
            record (request.path);
            answerLate (response);
        });

        // Every held-back answer keeps a thread of its own.
        server.new_task_queue = [] { return new httplib::ThreadPool (24); };
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });

        while (! server.is_running())
            std::this_thread::sleep_for (1ms);
    }

    ~SlowService()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }

        changed.notify_all();
        server.stop();
        thread.join();
    }

    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

    int requestsTo (const std::string& path) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = requests.find (path);
        return found != requests.end() ? found->second : 0;
    }

    // Waits until every late answer has gone out (or the time is up).
    bool awaitLateAnswers (std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, limit, [this] { return lateAnswersPending == 0; });
    }

    int lateAnswersGiven() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return lateAnswers;
    }

    // Polls until the condition holds, delivering the host's messages meanwhile.
    static bool waitFor (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            pumpMessages (20);
        }

        return true;
    }

private:
    void record (const std::string& path)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            ++requests[path];
        }

        changed.notify_all();
    }

    void answerLate (httplib::Response& response)
    {
        std::unique_lock<std::mutex> guard (lock);
        ++lateAnswersPending;
        changed.wait_for (guard, slowAnswerDelay, [this] { return stopping; });
        response.status = 200;
        response.set_content ("{}", "application/json");
        ++lateAnswers;
        --lateAnswersPending;
        changed.notify_all();
    }

    std::string searchAnswer() const
    {
        juce::Array<juce::var> results;

        const auto row = [this] (int id, const juce::String& preview, double bpm)
        {
            auto* item = new juce::DynamicObject();
            item->setProperty ("id", id);
            item->setProperty ("title", "Loop " + juce::String (id));
            item->setProperty ("pack", "Slow Pack");
            item->setProperty ("publisher", "Slow Label");
            item->setProperty ("bpm", bpm);
            item->setProperty ("duration", 60.0);
            item->setProperty ("is_loop", true);
            item->setProperty ("credit_cost", 1);
            item->setProperty ("preview_url", baseUrl() + preview);
            item->setProperty ("artwork_url", baseUrl() + "/art/" + juce::String (id) + ".png");
            item->setProperty ("waveform", juce::Array<juce::var> { 0.2, 0.9, 0.4, 0.7 });
            return juce::var (item);
        };

        results.add (row (1, "/preview/slow-1.wav", 120.0));
        results.add (row (2, "/preview/long-loop.wav", 90.0));
        results.add (row (3, "/preview/slow-3.wav", 120.0));
        results.add (row (4, "/preview/slow-4.wav", 120.0));

        auto* answer = new juce::DynamicObject();
        answer->setProperty ("count", results.size());
        answer->setProperty ("results", results);
        return juce::JSON::toString (juce::var (answer), true).toStdString();
    }

    // A minute of stereo loop at 90 BPM: stretching it to another tempo takes a while.
    static std::string makeLongLoop()
    {
        constexpr double rate = 44100.0;
        juce::AudioBuffer<float> audio (2, (int) (60 * rate));
        juce::Random random (15);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto beatPhase = std::fmod ((double) i, rate * 60.0 / 90.0) / rate;
            const auto hit = (float) std::exp (-beatPhase * 30.0) * (random.nextFloat() - 0.5f);
            const auto tone = 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * i / rate);
            audio.setSample (0, i, hit + tone);
            audio.setSample (1, i, hit - tone);
        }

        juce::MemoryBlock block;
        {
            auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));

            if (writer != nullptr)
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            }
        }

        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string longLoop;

    mutable std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> requests;
    int lateAnswersPending = 0;
    int lateAnswers = 0;
    bool stopping = false;
};

// A click of a real pointer, as a person would give it.
void clickAt (juce::Point<int> where)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XTestFakeMotionEvent (display, -1, where.x, where.y, CurrentTime);
    XFlush (display);
    pumpMessages (150);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XFlush (display);
    pumpMessages (60);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
    pumpMessages (60);
    XCloseDisplay (display);
}

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6;
}

// Waits, delivering messages, until the process has used a good share of CPU time: the
// host itself is idle, so that is the plug-in stretching the preview. Counted over the
// whole wait rather than as a rate, since a loaded machine gives the process only a part
// of a core.
bool awaitBusyProcess (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    const auto cpuStart = cpuSeconds();

    while (juce::Time::getMillisecondCounter() < end)
    {
        pumpMessages (50);

        if (cpuSeconds() - cpuStart > 0.3)
            return true;
    }

    return false;
}

bool isMapped (const juce::String& libraryPath)
{
    std::ifstream maps ("/proc/self/maps");
    std::string line;

    while (std::getline (maps, line))
        if (juce::String (line).contains (libraryPath))
            return true;

    return false;
}

juce::String bundleLibrary()
{
    const juce::File bundle (TOVARINE_VST3_BUNDLE);
    return bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so").getFullPathName();
}
} // namespace

TEST (LibraryUnload, TheBundleUnloadsWithWorkInFlightAndNothingOfItRunsOn)
{
    if (! havePrivateDisplay())
        GTEST_SKIP() << "no X server (Xvfb missing)";

    // Downloads and credentials go nowhere real; with no session bus no token is found.
    const auto home = juce::File::createTempFile ("unload-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("DBUS_SESSION_BUS_ADDRESS");

    SlowService service;
    setenv ("TOVARINE_SERVICE_URL", service.baseUrl().toRawUTF8(), 1);
    const auto library = bundleLibrary();

    {
        auto plugin = loadBridgePlugin (48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (isMapped (library));
        plugin->prepareToPlay (48000.0, 512);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostWindow> (*editor);

        // The rows arrive and fetch their artwork; the filter and release requests hang.
        ASSERT_TRUE (SlowService::waitFor ([&] { return service.requestsTo ("/art/4.png") > 0
                                                         && service.requestsTo ("/api/v1/samples/search/filters/") > 0; },
                                           15000));

        // One preview hangs in its transfer, the next is stretched to the host tempo.
        clickAt (playButtonInRow (0));
        ASSERT_TRUE (SlowService::waitFor ([&] { return service.requestsTo ("/preview/slow-1.wav") > 0; }, 10000));
        clickAt (playButtonInRow (1));
        ASSERT_TRUE (SlowService::waitFor ([&] { return service.requestsTo ("/preview/long-loop.wav") > 0; }, 10000));
        ASSERT_TRUE (awaitBusyProcess (20000)) << "the preview is not being prepared";

        window.reset();
        editor.reset();
        pumpMessages (50);
        plugin->releaseResources();
    }

    // JUCE's VST3 host keeps every module it opened in a cache that only its shutdown
    // empties; emptying it as the shutdown does releases the factory, calls ModuleExit and
    // closes the library.
    juce::DeletedAtShutdown::deleteAll();

    EXPECT_EQ (dlopen (library.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library is still loaded";
    EXPECT_FALSE (isMapped (library)) << "the library is still mapped";

    // The service answers everything it held back; the process must still be here afterwards.
    EXPECT_TRUE (service.awaitLateAnswers (slowAnswerDelay + 5s));
    EXPECT_GE (service.lateAnswersGiven(), 7); // filters, release check, four artworks, one preview
    std::this_thread::sleep_for (1s);

    home.deleteRecursively();
}

} // namespace tovarine::test
