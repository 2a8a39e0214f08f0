// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameHeader.h"

#include <charconv>

namespace {

// One field: an optional minus sign and 1 to 10 digits, within int.
bool ReadInteger(std::string_view& text, int& value)
{
    size_t digits = 0;
    const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    while (sign + digits < text.size() && text[sign + digits] >= '0' && text[sign + digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 10)
        return false;
    const char* begin = text.data();
    const char* end = begin + sign + digits;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end)
        return false;
    text.remove_prefix(sign + digits);
    return true;
}

} // namespace

const char* FrameErrorText(FrameError error)
{
    switch (error) {
    case FrameError::None: return "none";
    case FrameError::NotFiveIntegers: return "header is not five integers";
    case FrameError::WidthOutOfRange: return "width out of range";
    case FrameError::HeightOutOfRange: return "height out of range";
    case FrameError::BadKeyFlag: return "key flag not 0 or 1";
    case FrameError::BadFrameRate: return "frame rate out of range";
    case FrameError::BadTopLength: return "negative top stripe length";
    case FrameError::TopLengthBeyondPayload: return "top stripe longer than the payload";
    case FrameError::EmptyStripe: return "empty stripe";
    case FrameError::NoPayload: return "header without payload";
    }
    return "unknown";
}

FrameError ParseFrameHeader(std::string_view text, FrameHeader& header)
{
    if (text.size() > kMaxHeaderLength)
        return FrameError::NotFiveIntegers;
    int fields[5];
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            if (text.empty() || text[0] != ',')
                return FrameError::NotFiveIntegers;
            text.remove_prefix(1);
        }
        if (!ReadInteger(text, fields[i]))
            return FrameError::NotFiveIntegers;
    }
    if (!text.empty())
        return FrameError::NotFiveIntegers;

    const FrameHeader parsed{fields[0], fields[1], fields[2], fields[3], fields[4]};
    if (parsed.width < kMinFrameSide || parsed.width > kMaxFrameSide)
        return FrameError::WidthOutOfRange;
    if (parsed.height < kMinFrameSide || parsed.height > kMaxFrameSide)
        return FrameError::HeightOutOfRange;
    if (parsed.keyFrame != 0 && parsed.keyFrame != 1)
        return FrameError::BadKeyFlag;
    if (parsed.fps < 0 || parsed.fps > kMaxHeaderFps)
        return FrameError::BadFrameRate;
    if (parsed.topLength < 0)
        return FrameError::BadTopLength;
    header = parsed;
    return FrameError::None;
}

FrameError CheckFramePayload(const FrameHeader& header, size_t length)
{
    const auto top = static_cast<size_t>(header.topLength);
    if (top > length)
        return FrameError::TopLengthBeyondPayload;
    if (top == 0 || top == length)
        return FrameError::EmptyStripe;
    return FrameError::None;
}
