// Zone and user-mask edits against a cell-by-cell model of the same edits, on a grid whose
// width is no multiple of the detector's mask words, with holes in the user mask.
#include <gtest/gtest.h>

#include <QRect>

#include <algorithm>
#include <random>
#include <vector>

#include "channels/mh264_motion.h"

namespace {

// What an edit does to a grid of cells: 255 set, 0 clear, set <-> clear swapped.
void ModelEdit(std::vector<uint8_t>& cells, int columns, int rows, QRect r, int operation) {
    // the corners in either order, as a drag gives them
    const int left = std::max(std::min(r.left(), r.right()), 0),
              right = std::min(std::max(r.left(), r.right()), columns - 1);
    const int top = std::max(std::min(r.top(), r.bottom()), 0),
              bottom = std::min(std::max(r.top(), r.bottom()), rows - 1);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            uint8_t& v = cells[static_cast<size_t>(y) * columns + x];
            if (operation == 1) v = 255;
            else if (operation == 2) v = 0;
            else if (operation == 3) v = v ? 0 : 255;
        }
}

}  // namespace

TEST(MotionZoneEdits, MatchACellByCellModel) {
    TMotionDetector d;
    d.SetFrameSize(1000, 600);  // 125 x 75 cells: rows end inside a mask word
    const int cols = d.Columns(), rows = d.Rows();
    ASSERT_EQ(cols, 125);
    std::mt19937 rnd(7);
    std::vector<uint8_t> user(TMotionDetector::kCellStorage, 0);
    for (int i = 0; i < cols * rows; ++i) user[static_cast<size_t>(i)] = (rnd() % 5) ? 255 : 0;
    ASSERT_EQ(d.SetZoneMask(0, user.data()), 0);
    ASSERT_EQ(d.AddZones(2), 1);
    std::vector<uint8_t> zone(static_cast<size_t>(cols) * rows, 0), got(TMotionDetector::kCellStorage);
    for (int step = 0; step < 300; ++step) {
        const int op = 1 + static_cast<int>(rnd() % 3);
        const QRect r(QPoint(static_cast<int>(rnd() % 140) - 8, static_cast<int>(rnd() % 85) - 5),
                      QPoint(static_cast<int>(rnd() % 140) - 8, static_cast<int>(rnd() % 85) - 5));
        const bool onUser = step % 7 == 0;
        ASSERT_TRUE(d.EditZoneMask(onUser ? 0 : 2, r, op));
        if (onUser) {
            ModelEdit(user, cols, rows, r, op);
        } else {
            ModelEdit(zone, cols, rows, r, op);
        }
        // a zone holds no cell outside the user mask
        for (int i = 0; i < cols * rows; ++i)
            if (!user[static_cast<size_t>(i)]) zone[static_cast<size_t>(i)] = 0;
        if (onUser) continue;  // the zone is cut to the user mask at its next edit
        ASSERT_TRUE(d.GetZoneMask(2, got.data()));
        int set = 0;
        for (int i = 0; i < cols * rows; ++i) {
            ASSERT_EQ(got[static_cast<size_t>(i)], zone[static_cast<size_t>(i)] ? 1 : 0)
                << "step " << step << " cell " << i;
            set += zone[static_cast<size_t>(i)] != 0;
        }
        for (size_t i = static_cast<size_t>(cols) * rows; i < got.size(); ++i) ASSERT_EQ(got[i], 0);
        EXPECT_EQ(d.ZoneCellCount(2), set) << step;
        ASSERT_TRUE(d.GetZoneMask(0, got.data()));
        for (int i = 0; i < cols * rows; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], user[static_cast<size_t>(i)]);
    }
    // A zone set from cells keeps every cell above 0, whatever its value.
    std::vector<uint8_t> cells(TMotionDetector::kCellStorage, 0);
    for (int i = 0; i < cols * rows; ++i)
        cells[static_cast<size_t>(i)] = static_cast<uint8_t>(rnd() % 3 == 0 ? rnd() : 0);
    ASSERT_EQ(d.SetZoneMask(1, cells.data()), 1);
    ASSERT_TRUE(d.GetZoneMask(1, got.data()));
    int set = 0;
    for (int i = 0; i < cols * rows; ++i) {
        ASSERT_EQ(got[static_cast<size_t>(i)], cells[static_cast<size_t>(i)] ? 1 : 0) << i;
        set += cells[static_cast<size_t>(i)] != 0;
    }
    EXPECT_EQ(d.ZoneCellCount(1), set);
}
