#pragma once

// The record keys a device configuration holds: what kind of value each takes, what it holds and
// whether it is enabled before any fill, and which ones devices only report.

#include <string>
#include <string_view>
#include <vector>

namespace config {

enum class ValueType {
    Text,   // any text
    Flag,   // on or off
    Choice, // one of `options`, though a fill may show any text
};

struct KeyDef {
    std::string key;
    ValueType type = ValueType::Text;
    std::vector<std::string> options{}; // Choice: what the user can pick, in order
    std::string initial{};              // Text and Choice: the value before any fill
    bool enabled = true;                // before any fill
    bool shownOnly = false;             // reported by devices, never sent back
};

// Every key, each once.
const std::vector<KeyDef>& keyDefs();
// The key of that exact name, or none.
const KeyDef* findKey(std::string_view key);

} // namespace config
