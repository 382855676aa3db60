/*
 * Turns check results into output lines and an exit status. Passes and figures go to out_ and are
 * flushed at once; failures, details and the failing verdict go through writeError. A failed check
 * or a set-up error clears allPassed_, which finish() reads, so finish() belongs after the last
 * check.
 */
#include "selftest/VerificationReport.h"

#include "selftest/PrintedNumber.h"

#include <unistd.h>

namespace tandrel {

void VerificationReport::verify(bool outcome, std::string_view message)
{
    if (outcome) {
        std::string line = "PASS: " + std::string(message) + "\n";
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fflush(out_);
        return;
    }
    // Nothing sets the flag back, so one failure decides the status whatever passes later.
    allPassed_ = false;
    writeError("FAIL: " + std::string(message) + "\n");
}

void VerificationReport::detail(std::string_view line)
{
    // The line goes out as given, so the caller supplies its own newline.
    writeError(std::string(line));
}

void VerificationReport::figure(std::string_view key, double value, std::string_view unit)
{
    std::string line = "figure " + std::string(key) + " " + fixedNumber(value, 1) + " " + std::string(unit) + "\n";
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void VerificationReport::exception(std::string_view title, const Error& error)
{
    verify(false, std::string(title) + " : exception " + describe(error));
}

int VerificationReport::finish()
{
    if (allPassed_) {
        std::fputs("VERIFY_COREAUDIO_OK\n", out_);
        std::fflush(out_);
        return 0;
    }
    writeError("VERIFY_COREAUDIO_FAILED\n");
    return 1;
}

std::string VerificationReport::describe(const Error& error)
{
    std::string text = error.domain + " " + std::to_string(error.code);
    // With the domain "io", code 5 and no message this gives "io 5"; a message is added after a
    // colon.
    return error.message.empty() ? text : text + ": " + error.message;
}

void VerificationReport::writeError(const std::string& line)
{
    // One write keeps the line whole; a short write (a pipe under pressure) goes on.
    std::size_t written = 0;
    while (written < line.size()) {
        auto n = ::write(errorFD_, line.data() + written, line.size() - written);
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

} // namespace tandrel
