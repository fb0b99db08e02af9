#pragma once
// Building the store's JSON objects member by member, in the record's order. Members are appended
// directly (the keys are known to be distinct), and room is made up front: growing an object moves its
// members by copying them, which for a large member (the snapshot's deadline list) is a deep copy.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"

namespace kelvor {

using JsonMembers = std::vector<std::pair<const std::string, Json>>;

inline Json json_object_with_room(size_t members) {
    Json object = Json::object();
    static_cast<JsonMembers&>(object.get_ref<Json::object_t&>()).reserve(members);
    return object;
}

inline void append_member(Json& object, const char* key, Json value) {
    static_cast<JsonMembers&>(object.get_ref<Json::object_t&>()).emplace_back(key, std::move(value));
}

}  // namespace kelvor
