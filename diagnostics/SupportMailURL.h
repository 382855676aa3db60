#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// "mailto:<address>?subject=...&body=...": every byte outside the unreserved set written %XX
// (a space is %20, never "+"), so "&", "#", "+", "%" and line breaks in the user's text cannot
// cut or alter the body. Any thread.
std::string supportMailURL(std::string_view address, std::string_view subject, std::string_view body);

} // namespace tandrel
