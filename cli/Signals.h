#pragma once
// How qvt stops: SIGINT, SIGTERM and SIGHUP set one flag that every command
// looks at.
#include <csignal>

namespace cli {

// Set once a stopping signal has come.
extern volatile std::sig_atomic_t g_interrupted;

void InstallSignalHandlers();

} // namespace cli
