#pragma once

#include "core/DiagnosticLogger.h"

namespace tandrel::bench {

// Keeps a benchmark's console clean: log lines are still made (their cost counts), not printed.
class SilentLogSink final : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view, bool) override { }
};

} // namespace tandrel::bench
