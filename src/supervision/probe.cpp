#include "supervision/probe.hpp"
