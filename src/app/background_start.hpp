// "--background": bring the local server up, or replace an outdated one, without any window.
#pragma once

#include "supervision/server_start.hpp"

namespace vantrel {

// Main thread, no event loop. Every failure is silent, an exception included; the process then
// exits with code 0.
void run_background_start();

// What the background start does: the plain form of the server-start operations.
using BackgroundStartServices = ServerStartServices;
void run_background_start(const BackgroundStartServices& services);

}  // namespace vantrel
