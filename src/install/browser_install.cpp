#include "install/browser_install.hpp"
