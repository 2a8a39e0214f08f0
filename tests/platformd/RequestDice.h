// SPDX-License-Identifier: GPL-3.0-or-later
// The seeded source of the random requests' values.
#pragma once

#include "PlatformProtocol.h"
#include "SkervalinDriverInterface.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>

// The seeded source of everything random, with the values that sit on the
// driver's edges drawn more often than chance would.
class Dice {
public:
    explicit Dice(uint64_t seed) : random_(seed) {}

    uint64_t word() { return random_(); }
    uint32_t below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random_); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
    template <class T>
    T among(std::initializer_list<T> values) { return values.begin()[below((uint32_t)values.size())]; }
    size_t weighted(std::initializer_list<double> weights)
    {
        return std::discrete_distribution<size_t>(weights)(random_);
    }

    // A mode number as a 64-bit scalar: mostly near the table, some with high
    // bits the driver must drop.
    uint64_t modeNumber(size_t count)
    {
        switch (below(6)) {
        case 0:
            return among<uint64_t>({0, 65, 0xFFFFFFFF, 0x80000000, ~0ull});
        case 1:
            return uint64_t(1 + below((uint32_t)count + 1)) | uint64_t(1 + below(0xFFFF)) << 32;
        case 2:
            return word();
        default:
            return below((uint32_t)count + 3);
        }
    }

    // A width or height word: sane sizes, sizes at the edges of 32-bit
    // arithmetic, and high bits that are not the driver's.
    uint64_t dimension()
    {
        switch (below(8)) {
        case 0:
            return among<uint64_t>({0, 1, 0x40000000, 0x80000000, 0xFFFFFFFF, 0x3FFFFFF8, 65536});
        case 1:
            return word();
        case 2:
            return uint64_t(16 + below(1024)) | uint64_t(below(0xFFFF) + 1) << 32;
        case 3:
            return among<uint64_t>({3840, 2160, 3841, 2161, 8192});
        default:
            return 16 + below(1024);
        }
    }

    uint64_t framebufferIndex()
    {
        if (chance(0.8))
            return below(kSkervalinFramebufferCount);
        return among<uint64_t>({4, 5, 0xFFFFFFFF, 0x80000000, 1ull << 32, 1ull << 32 | 2, ~0ull});
    }

    uint64_t commandCode()
    {
        switch (weighted({30, 6, 4, 6, 20, 8})) {
        case 0:
            return AddMode;
        case 1:
            return ClearModes;
        case 2:
            return DefaultModes;
        case 3:
            return SetFirstMode;
        case 4:
            return SelectFramebuffer;
        default:
            return among<uint64_t>({4, 999, 1001, 1ull << 32, 1000ull | 1ull << 32, word()});
        }
    }

    // A count that is usually `right`, often one off, sometimes anything.
    uint32_t countNear(uint32_t right, uint32_t limit)
    {
        if (chance(0.5))
            return right;
        if (chance(0.5))
            return right == 0 || chance(0.5) ? std::min(limit, right + 1) : right - 1;
        return below(limit + 1);
    }

    uint32_t structureSizeNear(uint32_t right)
    {
        if (chance(0.5))
            return right;
        switch (below(4)) {
        case 0:
            return among<uint32_t>({39, 41, 40, 1, 8});
        case 1:
            return skervalin::protocol::kMaxStructureSize - below(2);
        default:
            return below(128);
        }
    }

    double coordinate()
    {
        return among<double>({0.0, -1.0, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), double(below(6000)) - 1000.0});
    }

private:
    std::mt19937_64 random_;
};
