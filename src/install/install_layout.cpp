#include "install/install_layout.hpp"
