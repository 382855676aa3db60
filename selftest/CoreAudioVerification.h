#pragma once

#include <memory>

namespace tandrel {

class AudioHardware;
class UserDefaults;

// The verification mode ("--verify-coreaudio"): every check family in order on the real audio
// layer, one PASS or FAIL line per check, the verdict, and every settings key the run changed put
// back. Returns 0 when every check passed, else 1. Runs on, and owns, the calling thread as the
// main thread; no Qt object is made.
int runCoreAudioVerification();
int runCoreAudioVerification(std::shared_ptr<AudioHardware> hardware, std::shared_ptr<UserDefaults> defaults);

} // namespace tandrel
