#pragma once

#include <string>

namespace tandrel {

// A failure as components report it: the component's domain ("RAOPSession", "RAOPCrypto", ...),
// a negative or protocol code, and an English description that may reach the user.
struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    bool operator==(const Error&) const = default;
};

} // namespace tandrel
