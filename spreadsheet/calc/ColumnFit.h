// ColumnFit: the widths that AutoFit gives the columns of a sheet that one
// connection filled, worked out from the cells as they go by, so that the
// office need not measure every cell again (it takes ~7 us a cell).
//
// A text's width in the office is the sum of its characters' advances in the
// cell font (the widest line of a multi-line text) plus the cell's margins:
// the office lays out cell texts with whole-pixel advances, and 2,000 mixed
// texts measured by it came within 1.2/100 mm of the sum (transport_spike
// widths). The advances are measured by the office itself (see WidthCalibration),
// once per office and default cell font. A column holding a text whose width
// may not add up (a control, a combining mark, a script that joins or
// reorders, a number the office may show otherwise) is measured by the
// office, as is one where a CJK text, whose advance stands for its block,
// may be the widest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace calc {

// Advances in the office's default cell font, in 1/100 mm.
struct Advances {
    double margin = 0;       // a cell's width beyond its text
    double latin[256] = {};  // U+0000-U+00FF, 0: not measured
    double ideograph = 0;    // CJK ideographs, one for all
    double hangul = 0;       // Hangul syllables, one for all
    // Width of one character, or < 0 when it is unknown or may not add up;
    // `block` is set for a character that stands for its whole block.
    double Of(char32_t ch, bool& block) const;
};

// The characters to measure: each is probed as a text of kProbeRepeat of it,
// and '0' alone gives the margin.
std::vector<char32_t> CalibrationChars();
constexpr int kProbeRepeat = 10;
// Advances from the office's widths of CalibrationChars()'s probes, the last
// width being that of "0"; nullptr when they make no sense.
std::unique_ptr<Advances> AdvancesFrom(const std::vector<char32_t>& chars, const std::vector<double>& widths);

class ColumnFit {
public:
    ColumnFit(std::shared_ptr<const Advances> advances, bool typedNumbers);

    // One cell's text at (column, row), from 1, as it goes to the sheet.
    // Cells of a column come top down; one out of that order (an overwrite)
    // stops the fit.
    void Add(int column, int row, const char16_t* text, size_t length);
    void Stop() { tracking_ = false; }
    bool Tracking() const { return tracking_; }
    // The extent of the cells added.
    int Columns() const { return static_cast<int>(columns_.size()); }
    int Rows() const { return rows_; }

    // A text's width in the office, margin included: about `width`, between
    // `low` and `high`; `exact` when the advances of all its characters were
    // measured (no block stands in); `known` false: any width.
    struct Bounds {
        double width = 0, low = 0, high = 0;
        bool exact = false, known = false;
    };
    Bounds Measure(const char16_t* text, size_t length) const;

    // The width of column `column` (from 1) that holds no text cut off and
    // is at most a rounding (and 0.5/100 mm a character) wider than the
    // office's optimal one; 0 when the office must measure it (or it holds
    // no text).
    int32_t Width(int column) const;

    // The texts of a column that may be its widest in the office: every
    // distinct text whose sum comes within kCandidateMargin of the widest
    // sum (kerning, ligatures and rounding move a text by less), the
    // widest kMaxCandidates of them. The office measures these, and the
    // widest of its widths is the column's. `crowded`: more texts than those
    // came that close, so the widest may be one not measured.
    static constexpr double kCandidateMargin = 0.15;
    static constexpr size_t kMaxCandidates = 48;
    std::vector<std::u16string> Candidates(int column, bool& crowded) const;

private:
    struct Candidate {
        double width;
        std::u16string text;
    };
    struct State {
        double high = 0;   // no exact text is wider
        double low = 0;    // the widest exact text is at least this wide
        double block = 0;  // the widest a text with a block's characters can be
        bool unknown = false;
        int lastRow = 0;
        double top = 0;                     // the widest sum of a text
        std::vector<Candidate> candidates;  // widest first
        double dropped = 0;                 // the widest sum of a text not kept
    };
    static void Consider(State& s, double width, const char16_t* text, size_t length);

    std::shared_ptr<const Advances> advances_;
    bool typed_;
    bool tracking_ = true;
    std::vector<State> columns_;
    int rows_ = 0;
};

}  // namespace calc
