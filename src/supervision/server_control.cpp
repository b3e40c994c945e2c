#include "supervision/server_control.hpp"
