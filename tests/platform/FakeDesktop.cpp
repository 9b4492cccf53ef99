/*
 * Provides two Linux desktop doubles for the tests. FakeXdgOpen writes a recording shell script
 * named xdg-open into a scratch folder, puts that folder first on PATH and makes it the working
 * folder; its destructor restores both and deletes the folder. calls() parses the script's
 * NUL-separated log into one argument list per call. FakeFileManager runs run() on its own thread
 * with a private GLib main context, owns org.freedesktop.FileManager1 on the session bus and
 * stores each ShowItems URI list under a mutex. Its constructor blocks until the thread reports
 * whether it got the name, and both await methods poll through waitFor.
 */
#include "FakeDesktop.h"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace tovarine::test
{

namespace
{
// Each call appends its argument count and its arguments, each ended by a NUL byte.
constexpr const char* fakeXdgOpen = "#!/bin/sh\n"
                                    "printf '%s\\0' \"$#\" \"$@\" >> \"$(dirname \"$0\")/calls.log\"\n";

// Checks the condition first and then every 10 ms, so a condition that already holds returns true
// with no wait. The deadline is only checked after a failed check.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (10);
    }

    return true;
}
} // namespace

// An unset PATH is saved as an empty string.
FakeXdgOpen::FakeXdgOpen()
    : scratch ("tovarine-desktop"),
      previousPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : ""),
      previousWorkingFolder (juce::File::getCurrentWorkingDirectory())
{
    scratch.getFile().createDirectory();
    const auto script = scratch.getFile().getChildFile ("xdg-open");
    // Written as plain bytes with Unix line ends, so the shell reads the shebang line and the
    // printf line as they are.
    script.replaceWithText (fakeXdgOpen, false, false, "\n");
    script.setExecutePermission (true);

    ::setenv ("PATH", (scratch.getFile().getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
    // With the scratch folder as the working folder, any file created by a relative name lands
    // where markerExists looks.
    scratch.getFile().setAsCurrentWorkingDirectory();
}

FakeXdgOpen::~FakeXdgOpen()
{
    ::setenv ("PATH", previousPath.toRawUTF8(), 1);
    previousWorkingFolder.setAsCurrentWorkingDirectory();
    scratch.getFile().deleteRecursively();
}

std::vector<std::vector<std::string>> FakeXdgOpen::calls() const
{
    juce::MemoryBlock log;
    // When the script has never run there is no log, the block stays empty and no calls are
    // returned.
    scratch.getFile().getChildFile ("calls.log").loadFileAsData (log);

    std::vector<std::string> fields;
    std::string field;

    for (size_t i = 0; i < log.getSize(); ++i)
    {
        const auto c = static_cast<const char*> (log.getData())[i];

        // A NUL ends each field. Bytes after the last NUL form no field and are dropped.
        if (c == 0)
            fields.push_back (std::exchange (field, {}));
        else
            field += c;
    }

    std::vector<std::vector<std::string>> result;

    for (size_t i = 0; i < fields.size();)
    {
        // The first field of each record is its argument count. For example, "2\0--\0x\0" becomes
        // the single call ["--", "x"]. A record cut short keeps the fields that are there.
        const auto count = (size_t) std::atoi (fields[i++].c_str());
        std::vector<std::string> arguments;

        for (size_t a = 0; a < count && i < fields.size(); ++a)
            arguments.push_back (fields[i++]);

        result.push_back (std::move (arguments));
    }

    return result;
}

bool FakeXdgOpen::awaitCalls (size_t count, int timeoutMs) const
{
    // The log is read and parsed again on every poll.
    return waitFor ([&] { return calls().size() >= count; }, timeoutMs);
}

bool FakeXdgOpen::markerExists() const
{
    return scratch.getFile().getChildFile ("pwned").exists();
}

//==============================================================================
struct FakeFileManager::Impl
{
    // Guards ready, running and calls, which the bus thread writes and the test thread reads. It
    // is mutable so the const accessors can lock it.
    mutable std::mutex lock;
    std::condition_variable started;
    bool ready = false, running = false;
    std::vector<std::vector<std::string>> calls;

    // Both are created by run on the bus thread and released by the destructor after the join.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    static constexpr const char* introspection =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
        "<arg type='s' name='startupId' direction='in'/></method>"
        "</interface></node>";

    static void onMethodCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user)
    {
        auto& self = *static_cast<Impl*> (user);

        if (g_strcmp0 (method, "ShowItems") == 0)
        {
            const gchar** uris = nullptr;
            const gchar* startupId = nullptr;
            // "^a&s" yields a new NULL-terminated array of pointers into the variant's own
            // strings. Only the array is freed, and each string is copied before that.
            g_variant_get (parameters, "(^a&s&s)", &uris, &startupId);

            std::vector<std::string> call;

            for (auto** uri = uris; uri != nullptr && *uri != nullptr; ++uri)
                call.emplace_back (*uri);

            g_free (uris);
            const std::lock_guard<std::mutex> guard (self.lock);
            self.calls.push_back (std::move (call));
        }

        // Every call, including unknown methods, gets an empty reply.
        g_dbus_method_invocation_return_value (invocation, nullptr);
    }

    // Serves the interface on a connection of its own, from a main loop on this thread.
    void run()
    {
        context = g_main_context_new();
        // Made the thread default before the connection is created, so the connection dispatches
        // its method calls to this context's loop.
        g_main_context_push_thread_default (context);
        loop = g_main_loop_new (context, FALSE);

        GError* error = nullptr;
        // Without a session bus the address is null, no connection is made and the name stays
        // unowned.
        gchar* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, &error);
        g_clear_error (&error);
        const auto flags = (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                   | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        auto* connection = address != nullptr ? g_dbus_connection_new_for_address_sync (address, flags, nullptr, nullptr, &error)
                                              : nullptr;
        g_clear_error (&error);
        g_free (address);

        auto* node = g_dbus_node_info_new_for_xml (introspection, nullptr);
        // Static, because the registration keeps the pointer. Only method calls are handled; the
        // property handlers are null.
        static const GDBusInterfaceVTable vtable { onMethodCall, nullptr, nullptr, {} };
        bool owned = false;

        if (connection != nullptr && node != nullptr
            && g_dbus_connection_register_object (connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                  this, nullptr, nullptr) != 0)
        {
            // 4: do not queue; the answer 1 says the name is ours.
            auto* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "RequestName",
                                                       g_variant_new ("(su)", "org.freedesktop.FileManager1", 4u),
                                                       G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);

            // A failed call or the 5000 ms time-out gives a null reply, and owned stays false.
            if (reply != nullptr)
            {
                guint32 answer = 0;
                g_variant_get (reply, "(u)", &answer);
                owned = answer == 1;
                g_variant_unref (reply);
            }
        }

        {
            // Both flags are set under the lock before notify_all, so the constructor's predicate
            // sees them when it wakes.
            const std::lock_guard<std::mutex> guard (lock);
            ready = true;
            running = owned;
        }

        started.notify_all();

        // Without the name, the loop never runs and the thread goes straight to cleanup.
        if (owned)
            g_main_loop_run (loop);

        if (connection != nullptr)
        {
            // Closing the private connection also gives up the bus name.
            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }

        if (node != nullptr)
            g_dbus_node_info_unref (node);

        g_main_context_pop_thread_default (context);
    }
};

FakeFileManager::FakeFileManager() : impl (std::make_unique<Impl>())
{
    impl->thread = std::thread ([this] { impl->run(); });
    std::unique_lock<std::mutex> guard (impl->lock);
    // The wait predicate also covers a notify that happens before this wait begins. The
    // constructor returns whether or not the name was taken, so callers check isRunning.
    impl->started.wait (guard, [this] { return impl->ready; });
}

FakeFileManager::~FakeFileManager()
{
    // Quits from inside the loop, so a loop that has not started yet cannot miss it.
    g_main_context_invoke (impl->context, [] (gpointer loop) -> gboolean
    {
        g_main_loop_quit (static_cast<GMainLoop*> (loop));
        return G_SOURCE_REMOVE;
    }, impl->loop);
    // Join comes before the unrefs, so run has finished with the loop and the context when they
    // are released.
    impl->thread.join();
    g_main_loop_unref (impl->loop);
    g_main_context_unref (impl->context);
}

bool FakeFileManager::isRunning() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->running;
}

std::vector<std::vector<std::string>> FakeFileManager::shown() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    // Returns a copy taken under the lock, so the caller can read it while the bus thread adds
    // more calls.
    return impl->calls;
}

bool FakeFileManager::awaitShown (size_t count, int timeoutMs) const
{
    return waitFor ([&] { return shown().size() >= count; }, timeoutMs);
}

} // namespace tovarine::test
