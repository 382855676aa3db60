#include "platform/defaults/UserDefaults.h"

#include "core/DiagnosticLogger.h"
#include "platform/defaults/DefaultsJsonCodec.h"

namespace tandrel {

bool UserDefaults::acceptsValue(std::string_view key, const DefaultsValue& value)
{
    auto status = checkStorable(key, value);
    if (!status)
        DiagnosticLogger::shared().log(LogCategory::sync,
                                       "Valeur refusée pour la clé " + std::string(key) + " : " + status.error().message,
                                       true);
    return status.ok();
}

void UserDefaults::setValues(DefaultsDictionary changes)
{
    for (auto& [key, value] : changes)
        set(key, std::move(value));
}

} // namespace tandrel
