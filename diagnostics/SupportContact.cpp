/*
 * Hands out one constant contact whose texts are fixed when building.
 */
#include "diagnostics/SupportContact.h"

namespace tandrel {

const SupportContact& supportContact()
{
    static constexpr SupportContact contact {TANDREL_SUPPORT_EMAIL, TANDREL_SUPPORT_COMPANY, TANDREL_SUPPORT_WEBSITE};
    return contact;
}

} // namespace tandrel
