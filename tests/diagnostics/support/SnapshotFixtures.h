#pragma once

#include "diagnostics/DiagnosticSnapshot.h"

#include <string>

namespace tandrel::test {

// Snapshots assembled by hand, as the generator would fill them for a few system states.
DiagnosticSnapshot streamingPairSnapshot();  // AirPlay left, local right, no error, empty log
DiagnosticSnapshot troubledSnapshot();       // unassigned left, unknown right, balance -1, 250 entries
std::string hostileText();                   // quotes, controls, bad UTF-8, emoji and slashes

// The golden file's text, or "" when it is missing.
std::string readGolden(const std::string& name);
// Fails the current test with a diff hint and leaves the actual text next to the build.
void expectGolden(const std::string& name, const std::string& actual);

} // namespace tandrel::test
