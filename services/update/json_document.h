// SPDX-License-Identifier: MIT
// JSON text read into a tree while noting every member name an object gives twice (a plain
// DOM parse keeps only the last one and hides the fault).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orlune::update {

/// A member name seen twice in one object. `object_path` is the chain of member names (or
/// array indices, in decimal) from the root to that object; empty for the root.
struct DuplicateMember {
    std::vector<std::string> object_path;
    std::string name;
};

struct JsonDocument {
    nlohmann::json value; ///< for a repeated member, the last value given wins
    std::vector<DuplicateMember> duplicates;

    /// True when the object at `object_path` gave member `name` more than once.
    bool has_duplicate(const std::vector<std::string>& object_path, std::string_view name) const;
};

/// Parses `text` as one JSON value. Fails with the reader's message ("syntax error while
/// parsing value - invalid literal; last read: 'x'" and the like), or with "nesting deeper
/// than 128 levels".
Result<JsonDocument> read_json(std::string_view text);

/// A typed rendering of the tree for debug lines (not JSON): Object {"a": Number(1)}.
std::string render_json_debug(const nlohmann::json& value);

} // namespace orlune::update
