// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminationSignals.h"

#include <Foundation/NSLog.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler's end of the pair; the event loop reads the other end. Any
// thread may take the signal (the encoder's worker runs from before main),
// and a write is all a handler may safely do.
int g_signalWriter = -1;

void onSignal(int signal)
{
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = write(g_signalWriter, &byte, 1);
}

} // namespace

void QuitOnTerminationSignals()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return;
    g_signalWriter = pair[1];
    auto* notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [reader = pair[0]] {
        unsigned char byte;
        int signal = 0;
        while (read(reader, &byte, 1) == 1) signal = byte;
        // The one word of why the host went away, in its log.
        if (signal != 0) NSLog("Quitting on signal %d (%s)", signal, strsignal(signal));
        QCoreApplication::quit();
    });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
