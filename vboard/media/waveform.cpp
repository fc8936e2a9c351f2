/*
 * Gathers the frames played into columns of lowest and highest sample, and draws them on request.
 * add() opens a column when the last one is full, widens its range by the frame and marks the grid
 * lines of the ticks served since the frame before. At the limit merge_pairs() halves the number
 * of columns and doubles the frames in each. picture() only reads this state, and paints lanes,
 * ruler and columns in that order, later paint covering earlier.
 */
#include "media/waveform.h"

#include "media/step_clock.h"

#include <algorithm>

namespace vboard {

using L = WaveformLayout;

// One entry for each Colour, in the order of the enum, since the picture holds Colour values as
// indices.
std::vector<Rgb> WaveformLayout::palette() {
    return {{24, 26, 32}, {34, 36, 42}, {60, 64, 74}, {120, 200, 255}, {58, 62, 72}, {110, 116, 132}, {214, 132, 44},
            {206, 210, 220}};
}

void Waveform::add(const StereoFrame &frame, uint32_t rate, uint64_t ticks_served) {
    if (column_frames_ == 0 || rate != rate_) {
        rate_ = rate;
        ticks_per_step_ = std::max<uint64_t>(1, ticks_per_step(rate));
        // A new rate (the first frame, or the interface set anew) keeps the columns made so far.
        column_frames_ = std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<unsigned __int128>(L::kColumn) * rate /
                                                                     kPicosPerSecond));
        // Counts the column as full, so that the test below opens a new one and no column is begun
        // at one rate and filled at another.
        frames_in_column_ = column_frames_;
    }
    if (frames_in_column_ == column_frames_) {
        // At 15625 frames a second a column takes 156 frames, so the first merge comes after about
        // 82 s.
        if (columns_.size() == L::kMostColumns) merge_pairs();
        columns_.emplace_back();
        frames_in_column_ = 0;
    }
    Column &c = columns_.back();
    for (size_t ch = 0; ch < 2; ++ch) {
        // lo and hi start at 0, so the envelope reaches the centre line even when the samples all
        // lie on one side of it.
        c.lo[ch] = std::min(c.lo[ch], frame[ch]);
        c.hi[ch] = std::max(c.hi[ch], frame[ch]);
    }
    // Tick 1 starts the mixer and its pattern; tick k x ticks_per_step_ starts step k.
    for (; ticks_ < ticks_served; ++ticks_) {
        ++step_ticks_;
        if (step_ticks_ != 1 && step_ticks_ % ticks_per_step_ != 0) continue;
        const uint8_t line = lines_ % 32 == 0 ? L::kPattern : lines_ % 8 == 0 ? L::kQuarter : L::kStep;
        c.line = std::max(c.line, line);
        ++lines_;
    }
    ++frames_in_column_;
}

void Waveform::merge_pairs() {
    std::vector<Column> merged;
    for (size_t i = 0; i < columns_.size(); i += 2) {
        Column m = columns_[i];
        if (i + 1 < columns_.size()) {
            const Column &b = columns_[i + 1];
            for (size_t ch = 0; ch < 2; ++ch) {
                m.lo[ch] = std::min(m.lo[ch], b.lo[ch]);
                m.hi[ch] = std::max(m.hi[ch], b.hi[ch]);
            }
            m.line = std::max(m.line, b.line);
        }
        merged.push_back(m);
    }
    columns_ = std::move(merged);
    column_frames_ *= 2;
    frames_in_column_ = column_frames_;  // the next frame opens a column of the new width
}

namespace {

void letter(IndexedPicture &p, Waveform::Font font, int x, int y, const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i)
        for (int row = 0; row < 16; ++row)
            for (int col = 0; col < 8; ++col) {
                const int px = x + static_cast<int>(i) * 8 + col;
                // A glyph is 16 bytes, one for each row, with its leftmost pixel in bit 7; what
                // passes the right edge is cut off.
                if (px < p.width && ((font[static_cast<uint8_t>(text[i]) * 16u + row] >> (7 - col)) & 1) != 0) {
                    p.at(px, y + row) = L::kSecond;
                }
            }
}

}  // namespace

IndexedPicture Waveform::picture(Picos start, std::optional<Font> font) const {
    const int columns = static_cast<int>(std::max<size_t>(1, columns_.size()));
    IndexedPicture p(columns + 2 * L::kMargin, L::kHeight, L::kBackground);
    for (int ch = 0; ch < 2; ++ch) p.fill(L::kMargin, L::lane_top(ch), columns, L::kLaneHeight, L::kLane);
    // A mark at every second of the run's clock along the top, longer every
    // tenth, with its second above it where the last label leaves room.
    if (rate_ != 0) {
        int free_from = 0;
        // Begins at the first whole second not before start. With start at 2.3 s, 15625 frames a
        // second and 156 frames a column, the mark for 3 s belongs to frame 10937, which is column
        // 70.
        for (uint64_t s = (start + kPicosPerSecond - 1) / kPicosPerSecond;; ++s) {
            const auto frames = static_cast<uint64_t>(static_cast<unsigned __int128>(s * kPicosPerSecond - start) * rate_ /
                                                      kPicosPerSecond);
            if (frames / column_frames_ >= static_cast<uint64_t>(columns)) break;
            const int x = L::kMargin + static_cast<int>(frames / column_frames_);
            const int length = s % 10 == 0 ? L::kRuler : L::kRuler / 2;
            p.fill(x, L::kMargin + L::kLabels + L::kRuler - length, 1, length, L::kSecond);
            const std::string label = std::to_string(s) + "s";
            if (font && x >= free_from) {
                letter(p, *font, x, L::kMargin / 2, label);
                free_from = x + static_cast<int>(label.size()) * 8 + L::kMargin;
            }
        }
    }
    for (size_t c = 0; c < columns_.size(); ++c) {
        const Column &col = columns_[c];
        const int x = L::kMargin + static_cast<int>(c);
        for (int ch = 0; ch < 2; ++ch) {
            const int top = L::lane_top(ch), mid = top + L::kLaneHeight / 2, half = L::kLaneHeight / 2 - 1;
            if (col.line != 0) p.fill(x, top, 1, L::kLaneHeight, col.line);
            p.at(x, mid) = L::kCentre;
            const int lo = col.lo[static_cast<size_t>(ch)], hi = col.hi[static_cast<size_t>(ch)];
            if (lo == 0 && hi == 0) continue;  // silence: the centre line shows
            // half is 47: a sample of 32767 reaches 46 rows up and -32768 reaches 47 down, both
            // inside the lane, while one smaller than 698 either way stays on the centre row.
            const int y0 = mid - hi * half / 32768, y1 = mid - lo * half / 32768;
            p.fill(x, y0, 1, y1 - y0 + 1, L::kWave);
        }
    }
    return p;
}

}  // namespace vboard
