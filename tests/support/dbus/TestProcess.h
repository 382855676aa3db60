#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tandrel::testing {

// A program a test starts and ends by its pid: SIGTERM, then waitpid (SIGKILL when it has not
// ended within two seconds). Optionally its standard output comes through a pipe.
class TestProcess {
public:
    // argv[0] is the program's path. `error()` says why when it did not start.
    explicit TestProcess(std::vector<std::string> argv, bool captureOutput = false);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }

    // One line of the captured output, without its newline; none at the deadline or at its end.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Ends the process now; its exit status (or 128 + signal), or -1.
    int stop();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::string error_;
};

// The full path of a program found in $PATH (or the standard system folders), or none.
std::optional<std::string> findProgram(const std::string& name);

} // namespace tandrel::testing
