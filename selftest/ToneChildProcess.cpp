/*
 * Starts a program as the tone child, waits until the audio layer lists it as a process object,
 * and later ends and reaps it. startVisibleToneChild chains the launch and the wait and reports
 * whichever fails. The destructor goes through terminate(), so a child dropped halfway is ended as
 * well, and `reaped_` makes only the first call act.
 */
#include "selftest/ToneChildProcess.h"

#include "capture/AudioCaptureEngine.h"
#include "selftest/VerificationContext.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tandrel {

Result<std::unique_ptr<ToneChildProcess>> ToneChildProcess::launch(const std::string& executable)
{
    // posix_spawn takes an argument array of non-const pointers, so both strings are copied into
    // local buffers that outlive the call.
    std::string program = executable;
    std::string argument = kSwitch;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int status = ::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ);
    // posix_spawn returns the error number directly and does not report through errno.
    if (status != 0)
        return Error {"ToneChildProcess", status, "posix_spawn " + executable + ": " + std::strerror(status)};
    return std::unique_ptr<ToneChildProcess>(new ToneChildProcess(pid));
}

ToneChildProcess::~ToneChildProcess()
{
    terminate();
}

std::optional<AudioObjectID> ToneChildProcess::waitForProcessObject(
    AudioHardware& hardware, std::chrono::steady_clock::duration limit) const
{
    std::optional<AudioObjectID> object;
    pumpMainQueueUntil(
        [&] {
            object = AudioCaptureEngine::translatePIDToProcessObject(hardware, pid_);
            return object.has_value();
        },
        limit);
    return object;
}

std::optional<int> ToneChildProcess::terminate(std::chrono::milliseconds grace)
{
    if (reaped_)
        return std::nullopt;
    // Set before any signal is sent: once reaped, the process id may belong to another process, so
    // no later call may use it.
    reaped_ = true;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        // Returns 0 while the child still runs, which leads to another 10 ms wait. An error other
        // than EINTR ends the loop, since there is no child left to wait for.
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_ || (ended < 0 && errno != EINTR))
            return status;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        ::poll(nullptr, 0, 10);
    }
    // A child that does not end on SIGTERM must not hold the run, nor outlive it.
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait may block; it is repeated only when a
    // signal interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::optional<VisibleToneChild> startVisibleToneChild(VerificationContext& context, const char* title)
{
    auto child = ToneChildProcess::launch(context.childExecutable);
    if (!child) {
        context.report.exception(title, child.error());
        return std::nullopt;
    }
    auto object = (*child)->waitForProcessObject(*context.hardware);
    if (!object) {
        context.report.verify(false, std::string(title) + " : processus enfant introuvable dans CoreAudio");
        return std::nullopt;
    }
    return VisibleToneChild {std::move(*child), *object};
}

} // namespace tandrel
