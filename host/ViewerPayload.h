// SPDX-License-Identifier: GPL-3.0-or-later
// Reading what a viewer sends: payloads are text, numbers in decimal separated
// by commas. Every byte comes from the network, so nothing here reads past the
// payload's size or trusts its content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The payload as text: its `size` bytes, or fewer when a zero byte ends it
// early. A negative size reads as an empty payload.
std::string_view payloadText(const char* data, int size);

// Reads the numbers at the front of a text one field at a time, as a scanf
// conversion list such as "%f,%f,%d" would: white space before a number is
// skipped, and every field after the first needs a comma directly after the
// number before it. Reading stops for good at the first field that does not
// match. Only finite numbers within the field's type count as matching, so a
// value that could not be stored is never handed on ("inf", "nan", 1e39 and
// 2147483648 do not match; 1e-50 reads as 0, as "%f" reads it).
class NumberFields {
public:
    explicit NumberFields(std::string_view text);

    bool nextFloat(float& value);
    bool nextInt(int32_t& value);

private:
    // Steps over the comma (after the first field), the white space before
    // the number and a plus sign; false when no number can follow.
    bool startField();

    std::string_view text;
    size_t position = 0;
    bool first = true;
    bool stopped = false;
};

// TagMouseMove, "%f,%f,%d,%d": x and y are needed; drag and absolute are 0
// when missing.
struct MouseMovePayload {
    float x = 0;
    float y = 0;
    int32_t drag = 0;
    int32_t absolute = 0;
};
std::optional<MouseMovePayload> parseMouseMove(const char* data, int size);

// TagScroll, "%f,%f,%d": both deltas are needed; the integer after them is
// read (0 when missing) and plays no part.
struct ScrollPayload {
    float horizontal = 0;
    float vertical = 0;
    int32_t unused = 0;
};
std::optional<ScrollPayload> parseScroll(const char* data, int size);

// TagKeyDown and TagKeyUp, "%d": a virtual key code, needed.
std::optional<int32_t> parseKeyCode(const char* data, int size);

// TagVersion, "%d": the viewer's version times ten, 0 when it does not parse.
int32_t parseVersion(const char* data, int size);

// Text from a viewer as one log line may show it: control bytes escaped as
// "\xNN" (so that it cannot forge lines or drive a terminal), and past
// kShownTextBytes cut, with the whole length noted ("... (60000000 bytes)"),
// so that a huge payload cannot make a huge log.
inline constexpr size_t kShownTextBytes = 256;
std::string shownText(std::string_view text);
