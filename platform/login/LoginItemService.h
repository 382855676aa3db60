#pragma once

#include "core/Result.h"

namespace tandrel {

enum class LoginItemStatus { notRegistered, enabled };

// Whether the program starts when the user logs in. Main thread only; calls are synchronous.
// Failures carry an English description that is logged for the user.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    virtual LoginItemStatus status() const = 0;
    // ("register" is a reserved word in C++.)
    virtual Status registerItem() = 0;
    // Succeeds when nothing was registered.
    virtual Status unregisterItem() = 0;
};

} // namespace tandrel
