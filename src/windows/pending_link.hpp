// The one deep link waiting for the main window to reach the server: replaced by a newer link,
// taken out exactly once by the next server address.
#pragma once

#include <optional>
#include <string>

namespace vantrel {

struct DeepLink {
    std::string kind;
    std::string id;
    bool operator==(const DeepLink&) const = default;
};

namespace pending_link {

void replace(DeepLink link);
// Takes the waiting link out, leaving the slot empty.
std::optional<DeepLink> take();

}  // namespace pending_link
}  // namespace vantrel
