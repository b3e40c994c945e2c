// (being written)
#include "app/background_start.hpp"
namespace vantrel {
void run_background_start() {}
}
