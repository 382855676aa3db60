#include "platform/file/StatusFileWriter.h"

#include "core/DiagnosticLogger.h"
#include "platform/file/AtomicFile.h"

namespace tandrel {

bool StatusFileWriter::write(std::string_view text) const
{
    const auto written = writeFileAtomically(path_, text);
    if (!written) {
        DiagnosticLogger::shared().log(
            LogCategory::sync, "Fichier d'état non écrit : " + path_.string() + " (" + written.error().message + ")", true);
    }
    return written.ok();
}

} // namespace tandrel
