// (being written)
#include "app/utility_operations.hpp"
namespace vantrel {
std::optional<int> run_utility_operation(std::span<const std::string>) { return std::nullopt; }
}
