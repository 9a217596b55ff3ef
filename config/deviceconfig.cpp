/*
 * Keeps one value per key of keyDefs() in a map that the constructor fills once. Every accessor
 * goes through value(), which throws std::out_of_range naming an unknown key. The text and flag
 * accessors also throw when the key's type does not match, so no flag has its text read or set and
 * no text key its flag.
 */
#include "config/deviceconfig.h"

#include <stdexcept>

namespace config {

// The key set is fixed here; should keyDefs() list a key twice, emplace keeps the first
// definition.
DeviceConfig::DeviceConfig() {
    for (const KeyDef& def : keyDefs())
        values.emplace(def.key, Value{def.type, def.initial, false, def.enabled});
}

DeviceConfig::Value& DeviceConfig::value(std::string_view key) {
    const auto it = values.find(key);
    if (it == values.end())
        throw std::out_of_range("no configuration key " + std::string(key));
    return it->second;
}

const DeviceConfig::Value& DeviceConfig::value(std::string_view key) const {
    const auto it = values.find(key);
    if (it == values.end())
        throw std::out_of_range("no configuration key " + std::string(key));
    return it->second;
}

const std::string& DeviceConfig::text(std::string_view key) const {
    const Value& v = value(key);
    if (v.type == ValueType::Flag)
        throw std::out_of_range("configuration key " + std::string(key) + " is a flag");
    return v.text;
}

void DeviceConfig::setText(std::string_view key, std::string text) {
    Value& v = value(key);
    if (v.type == ValueType::Flag)
        throw std::out_of_range("configuration key " + std::string(key) + " is a flag");
    v.text = std::move(text);
}

bool DeviceConfig::flag(std::string_view key) const {
    const Value& v = value(key);
    if (v.type != ValueType::Flag)
        throw std::out_of_range("configuration key " + std::string(key) + " is not a flag");
    return v.on;
}

void DeviceConfig::setFlag(std::string_view key, bool on) {
    Value& v = value(key);
    if (v.type != ValueType::Flag)
        throw std::out_of_range("configuration key " + std::string(key) + " is not a flag");
    v.on = on;
}

bool DeviceConfig::isEnabled(std::string_view key) const {
    return value(key).enabled;
}

// Resets both parts whatever the key's type and leaves its enabled state alone.
void DeviceConfig::clear(std::string_view key) {
    Value& v = value(key);
    v.text.clear();
    v.on = false;
}

} // namespace config
