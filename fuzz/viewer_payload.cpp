// SPDX-License-Identifier: GPL-3.0-or-later
// The readers of viewers' payloads on any bytes: the payload itself is the
// input, in the fuzzer's own buffer of exactly its size, so a read past the
// end is caught. Whatever a reader accepts must be finite and be what the
// C library's scanf reads from the same text.
#include "ViewerPayload.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool holds)
{
    if (!holds)
        abort();
}

bool same(float a, float b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const char* data = reinterpret_cast<const char*>(bytes);
    // Payload sizes are ints in the host; none this large comes whole.
    int length = size > 1 << 20 ? 1 << 20 : int(size);
    // The text with a terminator, for scanf; it holds no zero byte.
    std::string text(payloadText(data, length));
    // scanf reads hexadecimal floating-point numbers, which the viewers never
    // send and the readers do not take, as numbers; its view of such a text
    // is no reference.
    bool comparable = text.find_first_of("xX") == std::string::npos;

    if (std::optional<MouseMovePayload> move = parseMouseMove(data, length)) {
        require(std::isfinite(move->x) && std::isfinite(move->y));
        float x = 0, y = 0;
        if (comparable)
            require(std::sscanf(text.c_str(), "%f,%f", &x, &y) == 2 && same(x, move->x) && same(y, move->y));
    }
    if (std::optional<ScrollPayload> scroll = parseScroll(data, length)) {
        require(std::isfinite(scroll->horizontal) && std::isfinite(scroll->vertical));
        float h = 0, v = 0;
        if (comparable)
            require(std::sscanf(text.c_str(), "%f,%f", &h, &v) == 2 && same(h, scroll->horizontal)
                    && same(v, scroll->vertical));
    }
    if (std::optional<int32_t> code = parseKeyCode(data, length)) {
        int scanned = 0;
        require(std::sscanf(text.c_str(), "%d", &scanned) == 1 && scanned == *code);
        require(parseVersion(data, length) == *code);
    } else {
        require(parseVersion(data, length) == 0);
    }
    return 0;
}
