#include "install/payload_update.hpp"
