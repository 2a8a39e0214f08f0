// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameStamp.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Draws a frame number into the picture's top-left corner as black and white cells, and reads it
// back after the picture was coded. Both directions share one layout: two calibration cells open
// each row, and the rest carry the number followed by its checksum. The reader measures black and
// white from the calibration cells, judges the data cells against them, and returns nothing rather
// than a doubtful number.
constexpr int kDataColumns = kFrameStampColumns - 2;
constexpr int kCellBits = kDataColumns * kFrameStampRows;  // 32 number bits + 8 check bits
// Changing the grid without changing the word layout fails to build.
static_assert(kCellBits == 40);

constexpr uint32_t kWhite = 0xFFFFFFFF;
// On a little-endian machine the 0xFF lands in the fourth byte, which CellLevel() leaves out.
constexpr uint32_t kBlack = 0xFF000000;

uint8_t Crc8(uint32_t value)
{
    uint8_t crc = 0xFF;  // a non-zero start, so an all-black block never checks out
    for (int shift = 24; shift >= 0; shift -= 8) {
        crc ^= static_cast<uint8_t>(value >> shift);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

// The value of every cell: the calibration pair, then the bits most significant first.
std::array<bool, kFrameStampColumns * kFrameStampRows> Cells(uint32_t frameNumber)
{
    std::array<bool, kFrameStampColumns * kFrameStampRows> cells{};
    const uint64_t word = (static_cast<uint64_t>(frameNumber) << 8) | Crc8(frameNumber);
    for (int row = 0; row < kFrameStampRows; ++row) {
        bool* line = &cells[row * kFrameStampColumns];
        // The pair swaps sides on each row, so a plain light-to-dark edge does not pass for
        // calibration.
        line[0] = row % 2 == 0;
        line[1] = row % 2 != 0;
        for (int column = 0; column < kDataColumns; ++column) {
            const int bit = row * kDataColumns + column;
            // The first data cell takes bit 39, the number's highest; the last takes bit 0, the
            // checksum's lowest.
            line[2 + column] = (word >> (kCellBits - 1 - bit)) & 1;
        }
    }
    return cells;
}

// Mean brightness of the centre 8 x 8 of a cell, in units of one colour byte:
// the centre keeps clear of the edges, where coding errors gather.
int CellLevel(const uint8_t* pixels, int stride, int bytesPerPixel, int cellX, int cellY)
{
    constexpr int kInset = kFrameStampCell / 4;
    constexpr int kSpan = kFrameStampCell / 2;
    // One byte per pixel is read as brightness; of four, the first three are averaged.
    const int samples = bytesPerPixel == 1 ? 1 : 3;
    int sum = 0;
    for (int y = 0; y < kSpan; ++y) {
        const uint8_t* p = pixels + static_cast<size_t>(cellY * kFrameStampCell + kInset + y) * stride
                           + static_cast<size_t>(cellX * kFrameStampCell + kInset) * bytesPerPixel;
        for (int x = 0; x < kSpan; ++x, p += bytesPerPixel)
            for (int s = 0; s < samples; ++s)
                sum += p[s];
    }
    return sum / (kSpan * kSpan * samples);
}

} // namespace

void FrameStampWrite(uint8_t* pixels, int stride, int width, int height, uint32_t frameNumber)
{
    const auto cells = Cells(frameNumber);
    // A smaller picture gets a clipped stamp, which FrameStampRead() refuses.
    const int rows = std::min(height, kFrameStampHeight);
    const int columns = std::min(width, kFrameStampWidth);
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        const bool* line = &cells[(y / kFrameStampCell) * kFrameStampColumns];
        for (int x = 0; x < columns; ++x) {
            const uint32_t colour = line[x / kFrameStampCell] ? kWhite : kBlack;
            std::memcpy(row + static_cast<size_t>(x) * 4, &colour, 4);
        }
    }
}

std::optional<uint32_t> FrameStampRead(const uint8_t* pixels, int stride, int width, int height,
                                       int bytesPerPixel)
{
    // Checked before sampling, so every cell read lies inside the picture.
    if (!pixels || (bytesPerPixel != 1 && bytesPerPixel != 4) || width < kFrameStampWidth
        || height < kFrameStampHeight || stride < width * bytesPerPixel)
        return std::nullopt;

    std::array<int, kFrameStampColumns * kFrameStampRows> levels{};
    int white = 0;
    int black = 0;
    for (int row = 0; row < kFrameStampRows; ++row)
        for (int column = 0; column < kFrameStampColumns; ++column) {
            const int level = CellLevel(pixels, stride, bytesPerPixel, column, row);
            levels[row * kFrameStampColumns + column] = level;
            // Each row adds one white and one black cell, hence the division by the row count
            // below.
            if (column < 2)
                ((row % 2 == 0) == (column == 0) ? white : black) += level;
        }
    white /= kFrameStampRows;
    black /= kFrameStampRows;
    // Coding shifts levels a little, never by a third of black-to-white; a
    // picture that is not a stamp rarely has such a contrast in this pattern.
    const int contrast = white - black;
    if (contrast < 96)
        return std::nullopt;
    // With white at 235 and black at 16 the threshold is 125 and the margin 54, so levels from 72
    // to 178 are refused as undecided.
    const int threshold = (white + black) / 2;
    const int margin = contrast / 4;

    uint64_t word = 0;
    for (int row = 0; row < kFrameStampRows; ++row)
        for (int column = 0; column < kFrameStampColumns; ++column) {
            const int level = levels[row * kFrameStampColumns + column];
            if (std::abs(level - threshold) < margin)
                return std::nullopt;
            const bool bit = level > threshold;
            if (column < 2) {
                // The averages can hide a single wrong calibration cell, so each is checked on its
                // own.
                if (bit != ((row % 2 == 0) == (column == 0)))
                    return std::nullopt;
                continue;
            }
            // Cells are visited in the order Cells() filled them, so shifting rebuilds the same
            // 40-bit word.
            word = (word << 1) | bit;
        }
    const auto number = static_cast<uint32_t>(word >> 8);
    // Catches cells that were read clearly but wrongly.
    if (Crc8(number) != static_cast<uint8_t>(word & 0xFF))
        return std::nullopt;
    return number;
}
