#pragma once

#include "core/Error.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace tandrel {

// The one reporting channel of the verification run: a PASS line on standard output (flushed
// per line, so that it keeps its place among the logger's lines) or a FAIL line on standard
// error (one unbuffered write), detail lines, and the verdict. Main thread only.
class VerificationReport {
public:
    explicit VerificationReport(std::FILE* out = stdout, int errorFD = 2)
        : out_(out)
        , errorFD_(errorFD)
    {
    }

    // The same message serves both outcomes: it states what must hold.
    void verify(bool outcome, std::string_view message);
    // A "DEBUG Test..." line, written before the failing check's FAIL line.
    void detail(std::string_view line);
    // "figure KEY VALUE UNIT" on standard output: a real-time figure that the soak run collects
    // (the checks themselves decide pass or fail).
    void figure(std::string_view key, double value, std::string_view unit);
    // A family whose set-up failed: title + " : exception " + the error.
    void exception(std::string_view title, const Error& error);
    bool allPassed() const { return allPassed_; }
    // "VERIFY_COREAUDIO_OK" on standard output and 0, or "VERIFY_COREAUDIO_FAILED" on standard
    // error and 1.
    int finish();

    static std::string describe(const Error& error);

private:
    void writeError(const std::string& line);

    std::FILE* out_;
    int errorFD_;
    bool allPassed_ = true;
};

} // namespace tandrel
