#pragma once

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/support/FileTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace tandrel::testing {

// Shell-script stand-ins for desktop tools, alone on a private PATH while the object lives.
// A recording stub writes its arguments, one a line, to records()/<tool> (whole, through a
// rename), then runs the rest of its body. Test thread only.
class StubTools {
public:
    StubTools()
    {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(records());
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        ::setenv("PATH", bin().c_str(), 1);
    }
    ~StubTools() { ::setenv("PATH", savedPath_.c_str(), 1); }
    StubTools(const StubTools&) = delete;
    StubTools& operator=(const StubTools&) = delete;

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path records() const { return dir_.path() / "records"; }

    void stub(const std::string& tool, const std::string& body)
    {
        writeFile(bin() / tool, "#!/bin/sh\n" + body + "\n");
        ::chmod((bin() / tool).c_str(), 0755);
    }
    void recordingStub(const std::string& tool, const std::string& then = "")
    {
        const std::string record = (records() / tool).string();
        stub(tool, "printf '%s\\n' \"$@\" > \"" + record + ".tmp\" && /bin/mv \"" + record + ".tmp\" \"" + record
                       + "\"\n" + then);
    }
    void remove(const std::string& tool) { std::filesystem::remove(bin() / tool); }

    // The arguments `tool` was started with, once it wrote them (the loop runs meanwhile).
    std::optional<std::string> recorded(ManualMainLoop& loop, const std::string& tool)
    {
        using namespace std::chrono_literals;
        if (!loop.runUntil([&] { return std::filesystem::exists(records() / tool); }, 20s))
            return std::nullopt;
        return readFile(records() / tool);
    }

private:
    TemporaryDirectory dir_;
    std::string savedPath_;
};

} // namespace tandrel::testing
