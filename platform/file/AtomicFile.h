#pragma once

#include "core/Result.h"

#include <filesystem>
#include <string_view>

namespace tandrel {

// The temporary file of a write is "<path>.tmp-XXXXXX", beside the file it replaces.
inline constexpr std::string_view kAtomicWriteTemporaryInfix = ".tmp-";

// Replaces the file at `path` with `contents` so that a crash or a failure leaves the old file or
// the new one, never a torn one: a temporary file beside it (created exclusively, mode 0600),
// written, synced, renamed over the name, then the directory synced. On failure the temporary
// file is removed and the error names the step ("rename: Operation not permitted"). The rename
// replaces a symbolic link at `path` rather than following it. Any thread.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

} // namespace tandrel
