// SPDX-License-Identifier: GPL-3.0-or-later
// A payload in a heap block of exactly its size, with no terminator after it,
// so that a read past the end is a fault the address sanitizer reports.
#pragma once

#include <cstring>
#include <memory>
#include <string>

class SizedPayload {
public:
    explicit SizedPayload(const std::string& bytes)
        : size(int(bytes.size()))
        , block(new char[bytes.size() ? bytes.size() : 1])
    {
        std::memcpy(block.get(), bytes.data(), bytes.size());
    }
    const char* data() const { return block.get(); }
    const int size;

private:
    std::unique_ptr<char[]> block;
};
