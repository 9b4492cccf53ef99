#pragma once

#include "platform/NativeFileDrag.h"
#include "media/AsHeardRender.h"
#include "service/BackgroundJobs.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace tovarine
{

// The renders as heard that one window has asked for: each made once, as a job of the
// window's (so it stops when the window goes), and followed for the status line and for
// drags that wait for one. Message thread, apart from the jobs themselves.
class AsHeardRenders
{
public:
    struct Render
    {
        AsHeardRequest request;
        AsHeardPlan plan;
        std::atomic<double> progress { 0.0 };  // written by the job
        std::atomic<bool> givenUp { false };    // made ahead of a drag and no longer wanted

        // Message thread.
        bool finished = false;
        AsHeardResult result;
        bool wantedByDrag = false;

        // What a drop of it delivers now: nothing yet while it runs, the render once it is
        // made, the downloaded file when it could not be.
        DropFile dropFile() const;
    };

    explicit AsHeardRenders (const BackgroundJobs& jobs);
    ~AsHeardRenders();

    // The render of what this request plays, started unless it runs or is made already
    // (a finished file on disk counts); empty when what is heard is the original itself.
    // One asked for ahead of a drag (`forDrag` false) gives up the previous such one, unless
    // a drag wants it.
    std::shared_ptr<Render> obtain (const AsHeardRequest& request, bool forDrag);

    // The newest render still running, for the status line; empty when none runs.
    std::shared_ptr<Render> running() const;

    // Called on the message thread when a render ends, made or not.
    std::function<void (Render&)> onFinished;

private:
    void finish (const std::shared_ptr<Render>& render, AsHeardResult result);

    const BackgroundJobs& jobs;
    std::map<juce::String, std::shared_ptr<Render>> renders; // by the file each makes
    std::shared_ptr<Render> ahead;                           // the one asked for ahead of a drag
    std::shared_ptr<Render> newest;
    const std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    AsHeardRenders (const AsHeardRenders&) = delete;
    AsHeardRenders& operator= (const AsHeardRenders&) = delete;
};

} // namespace tovarine
