// SPDX-License-Identifier: MIT
// Start-up time of a window program: starts it, waits for the X server to map
// its first top-level window, prints the time from exec to the MapNotify in
// milliseconds, then ends the program. Usage: freqcounter-mapwatch PROGRAM [ARG...]
#include "monotonic_clock.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Milliseconds on the monotonic clock, the clock of the other figures.
double MonotonicMs()
{
    return std::chrono::duration<double, std::milli>(freqcounter::MonotonicNow()).count();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: freqcounter-mapwatch PROGRAM [ARG...]\n");
        return 2;
    }
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "mapwatch: cannot connect to the X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error = xcb_request_check(
        x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        std::fprintf(stderr, "mapwatch: cannot watch the root window\n");
        return 1;
    }

    const double start = MonotonicMs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::perror("mapwatch: exec");
        _exit(127);
    }

    int status = 1;
    while (xcb_generic_event_t* event = xcb_wait_for_event(x)) {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (!map->override_redirect) {
                std::printf("%.3f\n", MonotonicMs() - start);
                status = 0;
                std::free(event);
                break;
            }
        }
        std::free(event);
    }
    kill(child, SIGTERM);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    xcb_disconnect(x);
    return status;
}
