#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace tovarine::test
{

// Another program the test runs beside itself (a host, an audio server), known by its process id.
// Its output goes to a log file; it ends with the test process even when that crashes, and is
// stopped with SIGTERM (SIGKILL after a grace time) when this object goes.
class ChildProgram
{
public:
    // `arguments[0]` is looked up on PATH; `environment` adds NAME=VALUE entries to the test's own.
    ChildProgram (const std::vector<std::string>& arguments, const std::vector<std::string>& environment, const juce::File& log);
    ~ChildProgram();

    ChildProgram (const ChildProgram&) = delete;
    ChildProgram& operator= (const ChildProgram&) = delete;

    bool started() const { return pid > 0; }
    bool isRunning();
    // The exit status once the program ends within the time, else -1 (it keeps running).
    int waitForExit (int timeoutMs);
    void stop();

private:
    pid_t pid = -1;
    int exitStatus = -1;
};

} // namespace tovarine::test
