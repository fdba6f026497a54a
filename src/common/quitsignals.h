#pragma once

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace voxendo {

// SIGTERM (logging out, a service manager stopping us) and SIGINT (Ctrl+C in a terminal) end the
// process through its event loop, as a Quit does, so what quitting cleans up is cleaned up then
// too. The handler only writes a byte; the quit itself happens on the main thread.
inline void quitOnTerminationSignals(QCoreApplication *app)
{
    static int wake[2] = {-1, -1};
    if (wake[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake) != 0)
        return;
    auto *notifier = new QSocketNotifier(wake[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char byte;
        [[maybe_unused]] const auto n = ::read(wake[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = [](int) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(wake[1], &byte, 1);
        errno = saved;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace voxendo
