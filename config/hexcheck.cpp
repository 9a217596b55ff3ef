// Checks of the three hex keys when the user leaves them.

#include "config/deviceconfig.h"
#include "protocol/hextext.h"

#include <string>

namespace config {

bool DeviceConfig::isHexKey(std::string_view key) {
    return key == "RegPkgDefine" || key == "NetHeartBit" || key == "SerialHeartBit";
}

HexResult DeviceConfig::checkHex(std::string_view key) {
    if (!isHexKey(key))
        throw std::out_of_range("no hex check for " + std::string(key));
    HexResult out;
    const std::string text = this->text(key);
    out.lines.push_back("do it " + text);
    const auto reject = [&](HexResult::Verdict verdict) {
        setText(key, std::string());
        out.verdict = verdict;
        return out;
    };
    const auto bytes = protocol::hexByteCount(text);
    if (!bytes)
        return reject(HexResult::Verdict::Rejected);
    out.lines.push_back(std::to_string(*bytes));
    // An over-long serial heartbeat is emptied without a word.
    if (*bytes > protocol::maxHexBytes)
        return reject(key == "SerialHeartBit" ? HexResult::Verdict::RejectedSilently
                                              : HexResult::Verdict::Rejected);
    return out;
}

} // namespace config
