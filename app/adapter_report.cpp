#include "app/adapter_report.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

ordered_json TextOrNull(const std::string& text) { return text.empty() ? ordered_json(nullptr) : ordered_json(text); }

}  // namespace

ordered_json AdapterPlaceJson(const std::string& kind, const AdapterPlace& place) {
    ordered_json j;
    j["kind"] = kind;
    j["port"] = TextOrNull(place.port);
    j["serial"] = TextOrNull(place.serial);
    j["node"] = DisplayNode(place.node);
    return j;
}

std::string AdaptersJsonText(const std::vector<AdapterInfo>& adapters) {
    ordered_json array = ordered_json::array();
    for (const AdapterInfo& a : adapters) {
        ordered_json j = AdapterPlaceJson(AdapterKindName(a.kind), a.place);
        j["state"] = AdapterStateName(a.state);
        array.push_back(std::move(j));
    }
    // A serial number is the device's own text: bytes that are no UTF-8
    // are replaced, never thrown over.
    return array.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
