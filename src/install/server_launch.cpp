#include "install/server_launch.hpp"
