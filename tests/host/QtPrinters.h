// SPDX-License-Identifier: GPL-3.0-or-later
// Failure messages show Qt strings and lists as text.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <ostream>

// Prints Qt values readably in googletest failures; the overloads are found by argument-dependent
// lookup, so they must stay in the namespace of the Qt types.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << '"' << bytes.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{' << list.join(", ").toStdString() << '}';
}
inline void PrintTo(const QList<int>& list, std::ostream* os)
{
    *os << '{';
    // The separator precedes every element but the first: {1, 2}.
    for (qsizetype i = 0; i < list.size(); ++i) *os << (i ? ", " : "") << list[i];
    *os << '}';
}
