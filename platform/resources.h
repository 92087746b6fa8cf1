#pragma once

// Custom resources of the program, looked up by identifier and type. The
// store behind them is installed by the host (Qt's resource system on our
// side); without one every lookup fails.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// A resource identifier or type: a number or a name.
using ResourceKey = std::variant<int32_t, std::string>;

// The host's error for a resource that is not there.
class ResourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of the resource; throws ResourceError when there is none.
std::vector<uint8_t> LoadResData(const ResourceKey& id, const ResourceKey& type);

// Answers a lookup with the bytes, or nothing when there is no such resource.
using ResourceStore = std::function<std::optional<std::vector<uint8_t>>(const std::string& id, const std::string& type)>;

// Replaces the store and returns the previous one.
ResourceStore setResourceStore(ResourceStore store);

// The text form of a key: a number in decimal, a name as it is.
std::string keyText(const ResourceKey& key);

} // namespace platform
