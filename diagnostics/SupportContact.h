#pragma once

#include <string_view>

namespace tandrel {

// The maintainers the support texts and the About card name. Chosen when building: the CMake
// cache values TANDREL_SUPPORT_EMAIL, TANDREL_SUPPORT_COMPANY and TANDREL_SUPPORT_WEBSITE
// (".example" placeholders by default). Any thread.
struct SupportContact {
    std::string_view email;   // the mailto address of support e-mails
    std::string_view company; // named on the About card's second line
    std::string_view website; // the About card's link, a full URL ("https://tandrel.example")
};

const SupportContact& supportContact();

} // namespace tandrel
