/*
 * Resource lookups turn each key into text and pass the id and type to one process-wide store
 * function. Any lookup throws ResourceError while no store is installed or when the store finds
 * nothing.
 */
#include "platform/resources.h"

#include <utility>

namespace platform {

namespace {
ResourceStore& store()
{
    // This is built on first use as an empty function and stays empty until setResourceStore fills
    // it.
    static ResourceStore s;
    return s;
}
} // namespace

std::string keyText(const ResourceKey& key)
{
    // Number 101 becomes "101", so it finds the same resource as the name "101".
    if (const auto* number = std::get_if<int32_t>(&key))
        return std::to_string(*number);
    return std::get<std::string>(key);
}

std::vector<uint8_t> LoadResData(const ResourceKey& id, const ResourceKey& type)
{
    const std::string idText = keyText(id);
    const std::string typeText = keyText(type);
    std::optional<std::vector<uint8_t>> bytes;
    if (store())
        bytes = store()(idText, typeText);
    if (!bytes)
        throw ResourceError("resource " + idText + " of type " + typeText + " not found");
    return std::move(*bytes);
}

ResourceStore setResourceStore(ResourceStore next)
{
    return std::exchange(store(), std::move(next));
}

} // namespace platform
