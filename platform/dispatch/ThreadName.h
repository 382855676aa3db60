#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// Linux keeps 15 characters of a thread name: "com.quillmarsh.Tandrel.NTP.LEFT" becomes
// "NTP.LEFT" (the label without the product prefix), cut to 15. Logs keep the full label.
std::string shortThreadName(std::string_view label);
void setCurrentThreadName(std::string_view label);

} // namespace tandrel
