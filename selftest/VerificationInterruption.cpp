/*
 * Carries a stop signal from where it is noted to the main thread's waits, where it becomes an
 * exception. request() stores the number, throwIfRequested() throws it once, and reset() clears
 * both fields for a new run.
 */
#include "selftest/VerificationInterruption.h"

#include <csignal>
#include <exception>

namespace tandrel {

namespace {

struct InterruptionRequest {
    int signalNumber = 0;
    bool thrown = false;
};

InterruptionRequest& interruptionRequest()
{
    static InterruptionRequest request;
    return request;
}

} // namespace

std::string VerificationInterrupted::signalName() const
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "le signal " + std::to_string(signalNumber);
    }
}

void VerificationInterruption::request(int signalNumber)
{
    // The first signal is kept; later ones do not replace it.
    if (interruptionRequest().signalNumber == 0)
        interruptionRequest().signalNumber = signalNumber;
}

void VerificationInterruption::throwIfRequested()
{
    auto& request = interruptionRequest();
    // Throwing while another exception unwinds could end the program, and destructors may pump the
    // queue. `thrown` lets cleanup after the first throw wait normally.
    if (request.signalNumber == 0 || request.thrown || std::uncaught_exceptions() > 0)
        return;
    request.thrown = true;
    throw VerificationInterrupted {request.signalNumber};
}

void VerificationInterruption::reset()
{
    interruptionRequest() = {};
}

} // namespace tandrel
