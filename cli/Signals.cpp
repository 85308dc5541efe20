#include "cli/Signals.h"

#include "platform/System.h"

namespace cli {

volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int sig) {
    g_interrupted = 1;
    platform::NoteInterrupt(sig);
}

// SIGINT, SIGTERM and SIGHUP all stop a command the same way: what it was
// changing stays as it was, and the exit status is 130. No SA_RESTART: a
// blocked call returns, and waits on pipes look at the flag at least five
// times a second (a signal may reach another thread).
void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // A closed terminal ends a split like Ctrl-C: rolled back, nothing left.
    // A signal ignored on entry (nohup, a background job) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

} // namespace cli
