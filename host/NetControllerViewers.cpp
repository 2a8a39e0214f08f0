// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's view of the connection manager, forwarded to the one
// registered instance.
#include "RemoteViewers.h"

#include "NetController.h"

namespace {

class NetControllerAdapter final : public RemoteViewers {
public:
    int numRemotes() override { return GetNetController()->numRemotes(); }
    void sendString(const QString& text, int tag) override { GetNetController()->sendString(text, tag); }
    void sendData(const QByteArray& bytes, int tag) override { GetNetController()->sendData(bytes, tag); }
    bool connectToIP(const QString& address) override { return GetNetController()->connectToIP(address); }
    bool viewerWaitsToJoin() override { return GetNetController()->viewerWaitsToJoin(); }
};

} // namespace

RemoteViewers& NetControllerViewers()
{
    static NetControllerAdapter viewers;
    return viewers;
}
