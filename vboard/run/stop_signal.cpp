/*
 * Passes a stop signal from the handler to the polling code through one lock-free atomic, so the
 * handler itself does no other work.
 */
#include "run/stop_signal.h"

#include <atomic>
#include <csignal>

namespace vboard {

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void note_signal(int signal) { caught.store(signal); }

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

int stop_signal() { return caught.load(); }

}  // namespace vboard
