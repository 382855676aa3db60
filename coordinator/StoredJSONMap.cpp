#include "coordinator/StoredJSONMap.h"

#include "core/DiagnosticLogger.h"

namespace tandrel::stored_json_map {

Result<std::optional<nlohmann::json>> readObject(const UserDefaults& defaults, std::string_view key)
{
    auto value = defaults.objectForKey(key);
    if (!value)
        return std::optional<nlohmann::json>();
    const auto* data = value->as<DefaultsData>();
    if (!data)
        return Error{"StoredJSONMap", 0, "not a data value"};
    auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (json.is_discarded())
        return Error{"StoredJSONMap", 0, "not JSON"};
    if (!json.is_object())
        return Error{"StoredJSONMap", 0, "not a JSON object"};
    return std::optional<nlohmann::json>(std::move(json));
}

void setAsideUnreadable(UserDefaults& defaults, std::string_view key, const std::string& reason)
{
    auto value = defaults.objectForKey(key);
    if (!value)
        return;
    const std::string asideKey = std::string(key) + ".unreadable";
    defaults.set(asideKey, *value);
    DiagnosticLogger::shared().log(LogCategory::sync,
        "Réglages illisibles sous « " + std::string(key) + " » (" + reason + ") : copie gardée sous « " + asideKey
            + " », la liste repart vide.",
        true);
}

void writeObject(UserDefaults& defaults, std::string_view key, const nlohmann::json& object)
{
    const std::string text = object.dump();
    defaults.set(key, DefaultsData(text.begin(), text.end()));
}

} // namespace tandrel::stored_json_map
