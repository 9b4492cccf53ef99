/*
 * Keeps one Render per output file, keyed by its full path, and runs each render as a background
 * job. The job only touches the atomic progress and givenUp fields; finished, result and
 * wantedByDrag change on the message thread. The job posts its result back with callAsync, and a
 * weak pointer to the alive flag lets that call see whether this object still exists before
 * touching it.
 */
#include "window/AsHeardRenders.h"

#include "service/ApiClient.h"

#include <juce_events/juce_events.h>

namespace tovarine
{

DropFile AsHeardRenders::Render::dropFile() const
{
    // While running, a drop carries nothing. Once finished, it carries the rendered file, or the
    // original when the render failed.
    if (! finished)
        return {};

    return { true, result.ok ? result.file : request.original };
}

AsHeardRenders::AsHeardRenders (const BackgroundJobs& j) : jobs (j)
{
}

AsHeardRenders::~AsHeardRenders()
{
    *alive = false;

    // Whatever still runs is of no use once the window has gone.
    for (auto& [target, render] : renders)
        render->givenUp = true;
}

std::shared_ptr<AsHeardRenders::Render> AsHeardRenders::obtain (const AsHeardRequest& request, bool forDrag)
{
    const auto plan = planAsHeard (request);

    // No entry and no job when what is heard is the original itself.
    if (! plan.changesSound)
        return {};

    const auto key = plan.target.getFullPathName();
    auto found = renders.find (key);

    // Made before, but the file is gone or stale since: made again.
    if (found != renders.end() && found->second->finished
        && ! (found->second->result.ok && ApiClient::isFinishedRender (found->second->result.file, request.original)))
    {
        // The entry is dropped so that a fresh Render is made below.
        renders.erase (found);
        found = renders.end();
    }

    if (found != renders.end())
    {
        auto render = found->second;
        // Once a drag wants a render, it stays wanted.
        render->wantedByDrag = render->wantedByDrag || forDrag;
        return render;
    }

    // A new render asked for ahead of a drag replaces the previous one if that one still runs and
    // no drag waits for it. givenUp makes the job's stop check end it.
    if (! forDrag && ahead != nullptr && ! ahead->finished && ! ahead->wantedByDrag)
    {
        ahead->givenUp = true;
        renders.erase (ahead->plan.target.getFullPathName());
    }

    auto render = std::make_shared<Render>();
    render->request = request;
    render->plan = plan;
    render->wantedByDrag = forDrag;
    renders[key] = render;

    if (! forDrag)
        ahead = render;

    // A finished file already on disk counts as made with no job, and newest is not set, so
    // running() never reports it.
    if (ApiClient::isFinishedRender (plan.target, request.original))
    {
        render->progress = 1.0;
        render->finished = true;
        render->result.ok = true;
        render->result.file = plan.target;
        return render;
    }

    newest = render;
    const std::weak_ptr<bool> owner = alive;

    const bool started = jobs.launch ([this, owner, render]
    {
        auto result = renderAsHeard (render->request,
                                     [render] (double p) { render->progress = p; },
                                     [render] { return render->givenUp.load() || BackgroundJobs::shouldStop(); });

        juce::MessageManager::callAsync ([this, owner, render, result = std::move (result)]() mutable
        {
            const auto stillHere = owner.lock();

            if (stillHere != nullptr && *stillHere)
                finish (render, std::move (result));
            else
                render->finished = true; // a drag that still waits delivers the original
        });
    });

    // If the job could not start, finish runs at once, so onFinished is called from inside obtain.
    if (! started)
    {
        AsHeardResult failed;
        failed.error = "Could not render " + request.title + " as heard.";
        finish (render, failed);
    }

    return render;
}

void AsHeardRenders::finish (const std::shared_ptr<Render>& render, AsHeardResult result)
{
    // A result that is not ok and has no error counts as stopped, and that gets a message.
    if (result.error.isEmpty() && ! result.ok)
        result.error = "Rendering " + render->request.title + " stopped.";

    render->result = std::move (result);
    render->finished = true;

    if (newest == render)
        newest.reset();

    if (onFinished != nullptr)
        onFinished (*render);
}

std::shared_ptr<AsHeardRenders::Render> AsHeardRenders::running() const
{
    // One a drag waits for comes first; then the newest.
    for (const auto& [target, render] : renders)
        if (! render->finished && render->wantedByDrag)
            return render;

    // A render that was given up is never reported, even before its job notices.
    return newest != nullptr && ! newest->finished && ! newest->givenUp ? newest : nullptr;
}

} // namespace tovarine
