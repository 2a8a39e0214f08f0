// SPDX-License-Identifier: GPL-3.0-or-later
#include "XvfbServer.h"

#include "XServerProcess.h"

// Launches Xvfb with one screen given as WIDTHxHEIGHTxDEPTH, such as 800x600x24, and hands the
// resulting pid and display name to the object; on failure its own message replaces any text
// StartXServer left in `error`.
std::unique_ptr<XvfbServer> XvfbServer::Start(int width, int height, int depth, std::string& error)
{
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    XServerProcess server;
    if (!StartXServer({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {}, server, error)) {
        error = "Xvfb did not start (screen " + screen + ")";
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<XvfbServer>(new XvfbServer(server.pid, server.display));
}

void XvfbServer::stop()
{
    XServerProcess server{pid_, display_};
    StopXServer(server);
    pid_ = 0;
}

XvfbServer::~XvfbServer()
{
    stop();
}
