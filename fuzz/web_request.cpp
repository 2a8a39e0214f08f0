// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer page's request heads on any bytes, as a peer on the network may
// send them: a head is either whole and within its bound, ending at the
// first blank line, or incomplete, or refused; never two of these.
#include "WebHttpRequest.h"

#include <cstdlib>

namespace {

void require(bool holds)
{
    if (!holds)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(bytes), qsizetype(size));
    bool malformed = false;
    const std::optional<WebHttpRequest> request = ParseWebHttpRequest(input, malformed);
    const qsizetype end = input.indexOf("\r\n\r\n");
    if (request) {
        require(!malformed);
        require(request->headLength == end + 4);
        require(request->headLength <= WebHttpRequest::kMaxHeadBytes);
        require(!request->method.isEmpty() && !request->path.isEmpty());
        for (auto it = request->headers.cbegin(); it != request->headers.cend(); ++it)
            require(it.key() == it.key().toLower());
        (void)request->isWebSocketUpgrade();
    } else if (!malformed) {
        // Incomplete: no blank line yet, and not over the bound.
        require(end < 0 && input.size() <= WebHttpRequest::kMaxHeadBytes);
    }
    return 0;
}
