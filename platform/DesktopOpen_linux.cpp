// Files are shown through the desktop's file-manager interface on the session bus
// (org.freedesktop.FileManager1.ShowItems, which selects the file), falling back to
// xdg-open of the file's folder; addresses go to xdg-open. Programs are started with an
// argument vector, never a command line, so nothing in a name or address is read by a
// shell.
#include "platform/DesktopOpen.h"

#include "platform/SessionBus_linux.h"
#include "platform/WebAddress.h"
#include "service/BackgroundJobs.h"

#include <gio/gio.h>

#include <string>

namespace tovarine
{

namespace
{

// A file manager started on demand may take a few seconds to answer; one that has not
// answered by then may still show the file, so no second window is opened after it.
constexpr int showItemsTimeoutMs = 10000;
// How often a wait for the file manager looks whether the library is closing.
constexpr int pollSliceMs = 50;

// Starts `program` (looked up on PATH) with exactly one argument. GLib starts it through
// an intermediate process that exits, and is reaped, at once: the program then belongs
// to init and leaves no zombie in the host. Its standard streams are not the host's.
bool startWithArgument (const char* program, const juce::String& argument)
{
    std::string programName (program), argumentText (argument.toStdString());
    gchar* argv[] = { programName.data(), argumentText.data(), nullptr };
    const auto flags = (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL
                                      | G_SPAWN_STDERR_TO_DEV_NULL);
    GError* error = nullptr;
    const bool started = g_spawn_async (nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error) != FALSE;
    g_clear_error (&error);
    return started;
}

enum class ShowItemsAnswer
{
    shown,
    noFileManager, // no bus, nobody offers the interface, or it refused: open the folder instead
    noAnswer       // timed out or the library is closing: the file manager may still show it
};

struct PendingCall
{
    bool done = false;
    bool ok = false;
    bool timedOut = false;
    bool cancelled = false;
};

void onShowItemsReply (GObject* source, GAsyncResult* result, gpointer user)
{
    auto& call = *static_cast<PendingCall*> (user);
    GError* error = nullptr;

    if (auto* reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error))
        g_variant_unref (reply);

    call.ok = error == nullptr;
    call.timedOut = error != nullptr && (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
                                         || g_error_matches (error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)
                                         || g_error_matches (error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY));
    call.cancelled = error != nullptr && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    call.done = true;
    g_clear_error (&error);
}

// Asks the file manager to show the file selected. Runs in a background job: the call is
// made on a main context of this thread's own, which it turns until the answer comes,
// giving up when the library closes.
ShowItemsAnswer showItems (const juce::File& file)
{
    if (! sessionBusExists())
        return ShowItemsAnswer::noFileManager;

    GError* error = nullptr;
    gchar* uri = g_filename_to_uri (file.getFullPathName().toRawUTF8(), nullptr, &error);
    g_clear_error (&error);

    if (uri == nullptr)
        return ShowItemsAnswer::noFileManager;

    auto* context = g_main_context_new();
    g_main_context_push_thread_default (context);

    auto* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error (&error);

    PendingCall call;

    if (bus != nullptr)
    {
        auto* cancellable = g_cancellable_new();
        const gchar* uris[] = { uri, nullptr };

        g_dbus_connection_call (bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                "org.freedesktop.FileManager1", "ShowItems", g_variant_new ("(^ass)", uris, ""),
                                nullptr, G_DBUS_CALL_FLAGS_NONE, showItemsTimeoutMs, cancellable, onShowItemsReply, &call);

        while (! call.done)
        {
            if (BackgroundJobs::shouldStop())
                g_cancellable_cancel (cancellable);

            // Wakes the wait below at least once a slice, to look again.
            auto* wake = g_timeout_source_new (pollSliceMs);
            g_source_set_callback (wake, [] (gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach (wake, context);
            g_main_context_iteration (context, TRUE);
            g_source_destroy (wake);
            g_source_unref (wake);
        }

        g_object_unref (cancellable);
        g_object_unref (bus);
    }

    g_main_context_pop_thread_default (context);
    g_main_context_unref (context);
    g_free (uri);

    if (call.ok)
        return ShowItemsAnswer::shown;

    return call.done && (call.timedOut || call.cancelled) ? ShowItemsAnswer::noAnswer : ShowItemsAnswer::noFileManager;
}

} // namespace

bool revealInFileManager (const juce::File& file)
{
    if (file == juce::File() || ! file.exists())
        return false;

    return launchBackgroundThread ([file]
    {
        if (showItems (file) == ShowItemsAnswer::noFileManager && ! BackgroundJobs::shouldStop())
            startWithArgument ("xdg-open", file.getParentDirectory().getFullPathName());
    });
}

bool openInBrowser (const juce::URL& url)
{
    if (! isPlainWebAddress (url))
        return false;

    return launchBackgroundThread ([address = url.toString (true)]
    {
        if (! BackgroundJobs::shouldStop())
            startWithArgument ("xdg-open", address);
    });
}

} // namespace tovarine
