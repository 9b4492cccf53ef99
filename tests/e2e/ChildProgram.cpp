/*
 * Starts another program with fork and execvpe, sends its output to a log file, and tracks it by
 * pid until waitForExit reaps it or stop kills it. The argument and environment arrays are built
 * before the fork, so the child only redirects output, clears its signal mask, asks for SIGTERM on
 * the parent's death and execs. waitForExit polls without blocking. Once the child is reaped it
 * stores the status and sets pid to -1, which isRunning and stop then read.
 */
#include "ChildProgram.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tovarine::test
{

ChildProgram::ChildProgram (const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                            const juce::File& log)
{
    // Everything the child needs is made before the fork: after it, only calls that are safe there.
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    std::vector<char*> envp;
    // The test's own environment comes first, then the extra entries.
    for (auto** e = environ; *e != nullptr; ++e)
        envp.push_back (*e);
    for (const auto& e : environment)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    log.getParentDirectory().createDirectory();
    // O_CLOEXEC keeps this descriptor out of the new program except through its dup2 copies. The
    // parent closes its own copy after the fork.
    const int logFd = open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto parent = getpid();

    pid = fork();
    if (pid == 0)
    {
        if (logFd >= 0)
        {
            dup2 (logFd, STDOUT_FILENO);
            dup2 (logFd, STDERR_FILENO);
        }
        sigset_t none;
        sigemptyset (&none);
        // The signal mask is inherited across fork and exec, so it is cleared here.
        sigprocmask (SIG_SETMASK, &none, nullptr);
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would ever come, so the
        // child exits at once.
        if (getppid() != parent)
            _exit (127);
        execvpe (argv[0], argv.data(), envp.data());
        // Reached only if exec fails.
        _exit (127);
    }

    if (logFd >= 0)
        close (logFd);
}

ChildProgram::~ChildProgram()
{
    stop();
}

bool ChildProgram::isRunning()
{
    // Reaping happens inside waitForExit, after which pid is -1 and this returns false.
    return waitForExit (0) < 0 && pid > 0;
}

int ChildProgram::waitForExit (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (pid > 0)
    {
        int status = 0;
        const auto result = waitpid (pid, &status, WNOHANG);

        if (result == pid)
        {
            // Death by a signal maps to 128 + its number. For example, SIGTERM (15) gives 143.
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            pid = -1;
            break;
        }

        // On a waitpid error, -1 is returned and pid stays set.
        if (result < 0 || juce::Time::getMillisecondCounter() >= end)
            return -1;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return exitStatus;
}

void ChildProgram::stop()
{
    if (pid <= 0)
        return;

    kill (pid, SIGTERM);

    // A 5 s grace after SIGTERM, then SIGKILL and a blocking reap.
    if (waitForExit (5000) < 0 && pid > 0)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }
}

} // namespace tovarine::test
