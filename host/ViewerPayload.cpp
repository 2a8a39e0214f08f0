// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerPayload.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

std::string_view payloadText(const char* data, int size)
{
    if (!data || size <= 0)
        return {};
    const void* zero = std::memchr(data, '\0', size_t(size));
    size_t length = zero ? size_t(static_cast<const char*>(zero) - data) : size_t(size);
    return {data, length};
}

NumberFields::NumberFields(std::string_view text)
    : text(text)
{
}

namespace {

// The white space a scanf conversion skips, in the C locale whatever the
// process's locale is: Qt sets the user's locale at start-up.
bool isScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool NumberFields::startField()
{
    if (stopped)
        return false;
    if (!first) {
        if (position >= text.size() || text[position] != ',') {
            stopped = true;
            return false;
        }
        ++position;
    }
    first = false;
    while (position < text.size() && isScanSpace(text[position]))
        ++position;
    // The number readers take a minus sign but not a plus; "+-1" is no number.
    if (position + 1 < text.size() && text[position] == '+' && text[position + 1] != '-')
        ++position;
    return true;
}

bool NumberFields::nextFloat(float& value)
{
    if (!startField())
        return false;
    const char* begin = text.data() + position;
    const char* end = text.data() + text.size();
    float number = 0;
    auto [stop, error] = std::from_chars(begin, end, number, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Beyond the float range, or so small that "%f" reads zero: only the
        // second is a number to act on. One beyond even double's range is not.
        double wide = 0;
        if (std::from_chars(begin, end, wide, std::chars_format::general).ec == std::errc() && std::fabs(wide) < 1.0) {
            number = float(wide);
            error = std::errc();
        }
    }
    if (error != std::errc() || !std::isfinite(number)) {
        stopped = true;
        return false;
    }
    value = number;
    position = size_t(stop - text.data());
    return true;
}

bool NumberFields::nextInt(int32_t& value)
{
    if (!startField())
        return false;
    const char* begin = text.data() + position;
    const char* end = text.data() + text.size();
    int32_t number = 0;
    auto [stop, error] = std::from_chars(begin, end, number, 10);
    if (error != std::errc()) {
        stopped = true;
        return false;
    }
    value = number;
    position = size_t(stop - text.data());
    return true;
}

std::optional<MouseMovePayload> parseMouseMove(const char* data, int size)
{
    NumberFields fields(payloadText(data, size));
    MouseMovePayload move;
    if (!fields.nextFloat(move.x) || !fields.nextFloat(move.y))
        return std::nullopt;
    if (fields.nextInt(move.drag))
        fields.nextInt(move.absolute);
    return move;
}

std::optional<ScrollPayload> parseScroll(const char* data, int size)
{
    NumberFields fields(payloadText(data, size));
    ScrollPayload scroll;
    if (!fields.nextFloat(scroll.horizontal) || !fields.nextFloat(scroll.vertical))
        return std::nullopt;
    fields.nextInt(scroll.unused);
    return scroll;
}

std::optional<int32_t> parseKeyCode(const char* data, int size)
{
    NumberFields fields(payloadText(data, size));
    int32_t code = 0;
    if (!fields.nextInt(code))
        return std::nullopt;
    return code;
}

int32_t parseVersion(const char* data, int size)
{
    NumberFields fields(payloadText(data, size));
    int32_t version = 0;
    fields.nextInt(version);
    return version;
}

std::string shownText(std::string_view text)
{
    size_t kept = std::min(text.size(), kShownTextBytes);
    // Never half a UTF-8 sequence: back up over continuation bytes.
    if (kept < text.size()) {
        while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80)
            --kept;
    }
    std::string shown;
    shown.reserve(kept + 32);
    for (unsigned char c : text.substr(0, kept)) {
        if (c < 0x20 || c == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (kept < text.size())
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    return shown;
}
