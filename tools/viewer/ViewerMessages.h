// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's side of the message catalogue: the tags' script names and the
// payload texts of the input messages, written the way the host reads them.
#pragma once

#include "MTMessageTags.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr const char* kViewerServiceType = "_cn_Zerim_Display._tcp.";
// The protocol version times ten; the host warns unless it reads 10.
inline constexpr const char* kViewerVersion = "10";

// The tag a name such as "TagMouseMove" stands for.
std::optional<int32_t> TagForName(std::string_view name);

// One message to send: a tag and a payload that may be absent.
struct OutgoingMessage {
    int32_t tag = 0;
    std::optional<QByteArray> payload;

    bool operator==(const OutgoingMessage&) const = default;
};

// "%f,%f,%d,%d": x, y, drag (0 or 1), absolute (0 or 1). Absolute positions
// are pixels of the host's display.
OutgoingMessage MouseMoveMessage(double x, double y, bool drag, bool absolute);
// "%f,%f,%d": horizontal and vertical delta; the host scales both by -0.5.
OutgoingMessage ScrollMessage(double horizontal, double vertical);
// "%d": a virtual key code of the host, for tag 12 or 13.
OutgoingMessage KeyCodeMessage(bool down, int code);
// A key name of the host's table ("a", "A", "?", "RETURN", "F5").
OutgoingMessage KeyNameMessage(const QString& name);
// A message without a payload (frame rate, buttons).
OutgoingMessage BareMessage(int32_t tag);

// Qt's key and text of a key press, as the host's key names: named keys by
// their names, printable ASCII characters as themselves. nullopt for a key
// the host has no name for.
std::optional<QString> KeyNameForQtKey(int key, const QString& text);
// Keys the host has no name for but a virtual key code: the modifiers and
// forward delete, sent as tags 12 and 13 when pressed and released.
std::optional<int> KeyCodeForQtKey(int key);

// Text for logs: the payload as printable ASCII, "(absent)" when absent.
QString DescribePayload(const std::optional<QByteArray>& payload);
