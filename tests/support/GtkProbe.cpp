// SPDX-License-Identifier: GPL-3.0-or-later
#include "GtkProbe.h"

#include <signal.h>

#include <fstream>
#include <thread>

GtkProbe::GtkProbe(const GnomeSession& session, int left, const std::string& colour, const std::string& mode)
    : log_(session.runtimeDir() + "/probe.log")
{
    std::vector<std::string> argv{SKERVALIN_GTK_PROBE, std::to_string(left), colour};
    if (!mode.empty())
        argv.push_back(mode);
    // The log name must match the path in log_, or lines() reads nothing. A failed fork gives -1,
    // which StopChild ignores.
    pid_ = session.spawn(argv, "probe");
}

GtkProbe::~GtkProbe()
{
    StopChild(pid_, SIGTERM);
}

std::vector<std::string> GtkProbe::lines() const
{
    // The whole log is read again on each call, and a missing file gives no lines.
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool GtkProbe::said(const std::string& wanted) const
{
    // The whole line must match: "press 10" is not found by "press".
    for (const std::string& line : lines())
        if (line == wanted)
            return true;
    return false;
}

bool GtkProbe::waitFor(const std::string& line, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The log is checked before the clock, so even a zero timeout looks once. Lines written before
    // the call count too.
    while (!said(line)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string GtkProbe::output() const
{
    std::string all;
    for (const std::string& line : lines())
        all += line + "\n";
    return all;
}
