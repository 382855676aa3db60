#pragma once

#include <string>

namespace tandrel {

// A fresh random (version 4) UUID as 36 characters of upper-case text,
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". Any thread; not for secrets.
std::string makeUUIDString();

} // namespace tandrel
