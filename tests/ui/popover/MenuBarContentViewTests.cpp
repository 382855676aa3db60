// The popover on a real coordinator over the coordinator's doubles: what it shows and what its
// controls call.
#include "tests/ui/popover/PopoverFixture.h"

namespace tandrel {
namespace {
} // namespace
} // namespace tandrel
