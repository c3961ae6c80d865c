// The "Motion Setup" page of the channel settings dialog and its drawing overlay.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "channels/TVAC_Overlay.h"
#include "core/TInterface.h"
#include "platform/rtl/Format.h"
#include "ui/ControlMaker.h"
#include "ui/DlgChParam.h"

namespace {

using uiform::Make;

// Both ends of the range are inclusive, so a later setValue outside lo..hi is pulled to the nearer
// end: 1 on a 2..25 track shows as 2.
QSlider* Track(QWidget* parent, const char* name, int x, int y, int w, int lo, int hi) {
    auto* t = Make<QSlider>(parent, name, {}, x, y, w, 24);
    t->setOrientation(Qt::Horizontal);
    t->setRange(lo, hi);
    return t;
}

// The 16 colours of the picker ($00BBGGRR), in the component library's order.
constexpr uint32_t kGridColors[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
                                      0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

}  // namespace

// --- colour grid ------------------------------------------------------------------------------

TColorGrid::TColorGrid(QWidget* parent) : QWidget(parent) {}

// An index outside the table is clamped, not rejected: -1 gives the first colour and 20 the last.
uint32_t TColorGrid::ColorOf(int index) { return kGridColors[std::clamp(index, 0, 15)]; }
uint32_t TColorGrid::ForegroundColor() const { return ColorOf(fForeground); }

// Picking the current cell again does nothing. On a real change the field is set before OnChange
// runs, because the handler reads the new colour back through ForegroundColor().
void TColorGrid::SetForegroundIndex(int index) {
    index = std::clamp(index, 0, 15);
    if (index == fForeground) return;
    fForeground = index;
    update();
    if (OnChange) OnChange();
}

void TColorGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Whole-pixel cells: at 64x64 a step is 16 and a swatch 15x15, which leaves a one pixel gap.
    // Pixels left over by the division stay unpainted at the right and bottom.
    const int cw = width() / 4, ch = height() / 4;
    for (int i = 0; i < 16; ++i) {
        const QRect r((i % 4) * cw, (i / 4) * ch, cw - 1, ch - 1);
        p.fillRect(r, DelphiColor(static_cast<int32_t>(kGridColors[i])));
        if (i == fForeground) {
            p.setPen(QPen(Qt::black, 2));
            p.drawRect(r.adjusted(1, 1, -1, -1));
        }
    }
}

// Inverse of the layout in paintEvent. At 64x64 a click at (40, 20) gives column 2, row 1, so
// index 6. The lower limit of 1 avoids a division by zero on a tiny widget, and the clamps give
// leftover edge pixels to the last column or row.
void TColorGrid::mousePressEvent(QMouseEvent* e) {
    const int cw = std::max(1, width() / 4), ch = std::max(1, height() / 4);
    const QPoint p = e->position().toPoint();
    SetForegroundIndex(std::clamp(p.y() / ch, 0, 3) * 4 + std::clamp(p.x() / cw, 0, 3));
}

// --- drawing overlay --------------------------------------------------------------------------

TMotionDrawOverlay::TMotionDrawOverlay(QWidget* parent, TDlgSetChParam* dialog) : QWidget(parent), fDialog(dialog) {
    setObjectName("pbxMotionSetup");
    // Qt leaves the background unpainted: the live picture below shows through
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // Without tracking, Qt sends move events only while a button is held, and the block position
    // in the panel would not follow a hovering mouse.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    // the dialog is hidden while a mask is drawn: the rest of the station takes no input
    qApp->installEventFilter(this);
}

// Deleting the overlay is what gives input back to the rest of the application, so EndDrawing does
// it before showing the dialog again.
TMotionDrawOverlay::~TMotionDrawOverlay() { qApp->removeEventFilter(this); }

// Installed on qApp, so it sees events before their receivers do. Returning true swallows an
// event, returning false lets it go on as usual; event types not listed pass untouched.
bool TMotionDrawOverlay::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride: {
            auto* w = qobject_cast<QWidget*>(watched);
            // Receivers that are not widgets must pass. Qt hands native input to a window object
            // first and makes the widget event from it, so blocking here would cut off the overlay
            // and the panel too.
            if (!w || !w->isWidgetType()) return false;
            // The overlay and the Finish/Cancel panel are separate children of the main window, so
            // both have to be exempted by name for drawing to work.
            if (w == this || isAncestorOf(w) || (fPanel && (w == fPanel || fPanel->isAncestorOf(w)))) return false;
            // the top-level window gets its events first; its children decide below
            if (w->isWindow() && w->isAncestorOf(this) && e->type() != QEvent::Wheel) return false;
            return true;
        }
        case QEvent::Close:
            return watched != this && qobject_cast<QWidget*>(watched) && static_cast<QWidget*>(watched)->isWindow();
        default:
            return false;
    }
}

// While the mouse is grabbed, positions can lie outside the widget; they are moved to the nearest
// edge pixel. The inner max keeps the upper bound from going below 0 at zero size, where
// std::clamp would be undefined.
QPoint TMotionDrawOverlay::Clamp(QPoint p) const {
    return QPoint(std::clamp(p.x(), 0, std::max(0, width() - 1)), std::clamp(p.y(), 0, std::max(0, height() - 1)));
}

// Turns a rectangle of cells, both corners inclusive, into the pixels to repaint. With no grid
// known it falls back to the whole overlay.
QRect TMotionDrawOverlay::CellsArea(QRect cells) const {
    const QSize grid = fDialog->GridSize();
    if (grid.isEmpty()) return rect();
    const int cols = grid.width(), rows = grid.height();
    // Rounds c * width / cols to the nearest pixel, in 64 bits so the product cannot overflow.
    // With 640 pixels and 44 columns, column 1 starts at 662 / 44 = 15 and column 44 ends at
    // exactly 640. paintEvent uses the same formula; if the two differ, partial repaints miss cell
    // edges.
    auto colX = [&](int c) { return static_cast<int>((static_cast<int64_t>(c) * width() + cols / 2) / cols); };
    auto rowY = [&](int r) { return static_cast<int>((static_cast<int64_t>(r) * height() + rows / 2) / rows); };
    // In that example columns 1 to 2 span pixels 15 to 44 (the start of column 3), widened here to
    // 14..45. Cells beyond the grid are cut off first, pixels beyond the widget last.
    const QRect c = cells;
    // one pixel more on every side: the grid lines on the cells' edges
    return QRect(QPoint(colX(std::max(c.left(), 0)) - 1, rowY(std::max(c.top(), 0)) - 1),
                 QPoint(colX(std::min(c.right(), cols - 1) + 1) + 1, rowY(std::min(c.bottom(), rows - 1) + 1) + 1))
        .intersected(rect());
}

void TMotionDrawOverlay::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QSize grid = fDialog->GridSize();
    if (grid.width() <= 0 || grid.height() <= 0) return;
    const int cols = grid.width(), rows = grid.height();
    const TMotionDetector::TCells& cells = fDialog->ShownMask();
    const QColor pen = DelphiColor(static_cast<int32_t>(fDialog->cgmsColor->ForegroundColor()));
    QColor fill = pen;
    // Partly transparent, so the picture stays visible under the marked cells.
    fill.setAlpha(110);
    auto colX = [&](int c) { return static_cast<int>((static_cast<int64_t>(c) * width() + cols / 2) / cols); };
    auto rowY = [&](int r) { return static_cast<int>((static_cast<int64_t>(r) * height() + rows / 2) / rows); };
    // Only the cells under the area to paint: a drag step repaints the cells it changed.
    const QRect area = e->rect().intersected(rect());
    if (area.isEmpty()) return;
    const int w = std::max(1, width()), h = std::max(1, height());
    // Maps the exposed pixels back to cells and adds one cell on each side, because this division
    // rounds down while colX and rowY round to nearest. At 640 pixels and 44 columns, pixels
    // 320..335 give columns 22 to 23, widened to 21..24.
    const int r0 = std::clamp(area.top() * rows / h - 1, 0, rows - 1);
    const int r1 = std::clamp((area.bottom() + 1) * rows / h + 1, 0, rows - 1);
    const int c0 = std::clamp(area.left() * cols / w - 1, 0, cols - 1);
    const int c1 = std::clamp((area.right() + 1) * cols / w + 1, 0, cols - 1);
    // the set cells of a row in runs, one rectangle each
    if (static_cast<int>(cells.size()) >= cols * rows)
        for (int r = r0; r <= r1; ++r) {
            // One byte per cell, row after row without padding, non-zero meaning set. The size
            // check above keeps this index inside the buffer; a mask too short for the grid is not
            // drawn at all.
            const uint8_t* row = cells.data() + static_cast<size_t>(r) * cols;
            for (int c = c0; c <= c1;) {
                if (!row[c]) {
                    ++c;
                    continue;
                }
                // end stops one past the run: for a row 1 1 0 1 starting at column 0 the runs are
                // 0..2 and 3..4, drawn as two rectangles.
                int end = c;
                while (end <= c1 && row[end]) ++end;
                // The right and bottom edges stop one pixel short of the next cell. Overlapping
                // translucent fills would be blended twice and show as darker seams.
                p.fillRect(QRect(QPoint(colX(c), rowY(r)), QPoint(colX(end) - 1, rowY(r + 1) - 1)), fill);
                c = end;
            }
        }
    // the dotted grid is drawn once per size and grid, then laid over the cells
    if (fGridImage.size() != size() || fGridOf != grid) {
        // Starts fully transparent, as this image is laid over the cells and must cover nothing
        // but the lines.
        fGridImage = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        fGridImage.fill(Qt::transparent);
        QPainter g(&fGridImage);
        g.setPen(QPen(Qt::black, 1, Qt::DotLine));
        for (int c = 0; c <= cols; ++c) g.drawLine(colX(c), 0, colX(c), height());
        for (int r = 0; r <= rows; ++r) g.drawLine(0, rowY(r), width(), rowY(r));
        // Remembered together with the image size; a change of either one makes the next paint
        // rebuild the image.
        fGridOf = grid;
    }
    // Source and target use the same position, so the dots stay in step between partial repaints.
    p.drawImage(area.topLeft(), fGridImage, area);
}

// Common path for press, move and release: the dialog gets a position inside the overlay and the
// button state, and does the actual editing.
void TMotionDrawOverlay::Feed(QMouseEvent* e, bool down) {
    const QPoint at = Clamp(e->position().toPoint());
    fDialog->pbxMotionSetupMouseMove(down, at.x(), at.y());
    setCursor(down ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TMotionDrawOverlay::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // The grab keeps move events coming when a drag leaves the overlay; Feed then pins them to the
    // edge, so the outermost cells are easy to reach. It is released on button up, and once more
    // in EndDrawing.
    grabMouse();
    Feed(e, true);
}

// Uses buttons(), the held state, because button() is empty for move events.
void TMotionDrawOverlay::mouseMoveEvent(QMouseEvent* e) { Feed(e, (e->buttons() & Qt::LeftButton) != 0); }

void TMotionDrawOverlay::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    releaseMouse();
    // A release ends the drag without editing, so the rectangle of the last move stays as drawn.
    Feed(e, false);
}

// --- page -------------------------------------------------------------------------------------

void TDlgSetChParam::BuildMotionSetupPage() {
    // The three group boxes below share the position 90, 58 and lie on top of each other;
    // cbmsSetupTypeChange decides which one shows. Signals are connected last, since the handlers
    // reach across the whole page and setting a slider's range can already change its value.
    QWidget* p = tsMotionSetup;
    cbmsMDType = Make<QComboBox>(p, "cbmsMDType", {}, 8, 8, 130, 24);
    // Handlers test the index, not the text: 0 is Hardware, 1 is Software. A translated caption
    // does no harm, but the order must stay.
    cbmsMDType->addItems({"Hardware", "Software"});
    cbmsSetupType = Make<QComboBox>(p, "cbmsSetupType", {}, 146, 8, 180, 24);
    // The index is cast directly to TMSSetupType, so the order here must match that enum.
    cbmsSetupType->addItems({"Please select", "Mask", "Space-Time filter", "Result", "Zones", "Work test"});
    // This text is just a placeholder: handlers format fDisabledFormat into the label before they
    // show it.
    lblMDFunctionDiasbled =
        Make<QLabel>(p, "lblMDFunctionDiasbled", "%s : optoin diasbled for setup !!!", 8, 36, 430, 18);
    lblMDFunctionDiasbled->setStyleSheet("color: red;");
    lblMDFunctionDiasbled->hide();
    cgmsColor = new TColorGrid(p);
    cgmsColor->setObjectName("cgmsColor");
    cgmsColor->setGeometry(8, 62, 64, 64);
    lblmsViewColor = Make<QLabel>(p, "lblmsViewColor", "Preview color", 8, 128, 76, 32);
    lblmsViewColor->setWordWrap(true);

    gbmsZoneControl = Make<QGroupBox>(p, "gbmsZoneControl", "Zone control", 90, 58, 350, 150);
    pnlmsZoneNumber = Make<QWidget>(gbmsZoneControl, "pnlmsZoneNumber", {}, 6, 20, 338, 30);
    lblmsZoneNumber = Make<QLabel>(pnlmsZoneNumber, "lblmsZoneNumber", "Zone (total %d)", 0, 5, 150, 18);
    rxseMSZoneNumber = Make<QSpinBox>(pnlmsZoneNumber, "rxseMSZoneNumber", {}, 154, 2, 60, 26);
    bbtnMSZoneAdd = Make<QToolButton>(pnlmsZoneNumber, "bbtnMSZoneAdd", "+", 220, 2, 30, 26);
    bbtnMSZoneDel = Make<QToolButton>(pnlmsZoneNumber, "bbtnMSZoneDel", "-", 254, 2, 30, 26);
    pnlmsZoneAnalize = Make<QWidget>(gbmsZoneControl, "pnlmsZoneAnalize", {}, 6, 52, 338, 26);
    Make<QLabel>(pnlmsZoneAnalize, "lblmsZoneAnalize", "Analize:", 0, 4, 70, 18);
    cbZoneHSpeed = Make<QCheckBox>(pnlmsZoneAnalize, "cbZoneHSpeed", "High speed", 74, 2, 120, 22);
    cbZoneLSpeed = Make<QCheckBox>(pnlmsZoneAnalize, "cbZoneLSpeed", "Slow speed", 200, 2, 120, 22);
    pnlmsZoneOper = Make<QGroupBox>(gbmsZoneControl, "pnlmsZoneOper", "Operation", 6, 80, 338, 64);
    bbtnMSBlockAdd = Make<QToolButton>(pnlmsZoneOper, "bbtnMSBlockAdd", "Add", 6, 18, 70, 24);
    bbtnMSBlockDel = Make<QToolButton>(pnlmsZoneOper, "bbtnMSBlockDel", "Remove", 80, 18, 70, 24);
    bbtnMSBlockInvert = Make<QToolButton>(pnlmsZoneOper, "bbtnMSBlockInvert", "Invert", 154, 18, 70, 24);
    cbmsBlockApplyAll =
        Make<QCheckBox>(pnlmsZoneOper, "cbmsBlockApplyAll", "Apply to the whole screen", 6, 42, 320, 20);

    gbMSDetectorParam = Make<QGroupBox>(p, "gbMSDetectorParam", "Detector settings", 90, 58, 350, 210);
    cbMSHighSpeed = Make<QCheckBox>(gbMSDetectorParam, "cbMSHighSpeed", "High speed", 8, 20, 150, 22);
    cbMSLowSpeed = Make<QCheckBox>(gbMSDetectorParam, "cbMSLowSpeed", "Slow speed", 170, 20, 150, 22);
    // Starts the pair with one box checked, the state cbMSLowSpeedClick then maintains.
    cbMSHighSpeed->setChecked(true);
    lblMSBlockCount = Make<QLabel>(gbMSDetectorParam, "lblMSBlockCount", "Min size", 8, 48, 80, 18);
    tbMSBlockCount = Track(gbMSDetectorParam, "tbMSBlockCount", 90, 46, 210, 4, 64);
    lblMSBlockCountValue = Make<QLabel>(gbMSDetectorParam, "lblMSBlockCountValue", {}, 306, 48, 40, 18);
    gbmsFramesCount = Make<QGroupBox>(gbMSDetectorParam, "gbmsFramesCount", "Speed values", 6, 74, 338, 90);
    Make<QLabel>(gbmsFramesCount, "lblMSInterval", "Interval", 6, 24, 76, 18);
    // Interval and limit get the same range 2..25, so tbMSBlockCountChange can copy one slider's
    // value to the other without it being cut.
    tbMSInterval = Track(gbmsFramesCount, "tbMSInterval", 84, 22, 210, 2, 25);
    lblMSIntervalValue = Make<QLabel>(gbmsFramesCount, "lblMSIntervalValue", {}, 300, 24, 34, 18);
    Make<QLabel>(gbmsFramesCount, "lblMSFramesLimit", "limit", 6, 56, 76, 18);
    tbMSFramesLimit = Track(gbmsFramesCount, "tbMSFramesLimit", 84, 54, 210, 2, 25);
    lblMSFramesLimitValue = Make<QLabel>(gbmsFramesCount, "lblMSFramesLimitValue", {}, 300, 56, 34, 18);
    bbtnMSResetResult = Make<QToolButton>(gbMSDetectorParam, "bbtnMSResetResult", "Reset result", 8, 172, 150, 28);

    gbmsModeAndTest = Make<QGroupBox>(p, "gbmsModeAndTest", "Mode setup and work test", 90, 58, 350, 200);
    cbmsWTPriority = Make<QComboBox>(gbmsModeAndTest, "cbmsWTPriority", {}, 8, 22, 150, 24);
    cbmsWTPriority->addItems({"Absolute", "Relative"});
    bbtnmsWTTest = Make<QPushButton>(gbmsModeAndTest, "bbtnmsWTTest", "Run test", 170, 20, 150, 28);
    // The tooltip holds the caption for the other state; bbtnmsWTTestClick swaps the two texts on
    // each click.
    bbtnmsWTTest->setToolTip("Stop test");
    const char* captions[] = {"Active zone:", "Total blocks:", "Motion blocks:", "Using value:"};
    const char* names[] = {"lblmsWTAZone", "lblmsWTTBlock", "lblmsWTMBlock", "lblmsWTUsing"};
    // Addresses of the member pointers, so the loop fills the fields themselves. The four arrays
    // run in parallel and must keep the same order; row i sits at y = 60 + 28 * i, the last at
    // 144.
    QLabel** values[] = {&lblmsWTAZoneNum, &lblmsWTTBlockNum, &lblmsWTMBlockNum, &lblmsWTUsingNum};
    const char* valueNames[] = {"lblmsWTAZoneNum", "lblmsWTTBlockNum", "lblmsWTMBlockNum", "lblmsWTUsingNum"};
    for (int i = 0; i < 4; ++i) {
        Make<QLabel>(gbmsModeAndTest, names[i], captions[i], 8, 60 + i * 28, 150, 18);
        *values[i] = Make<QLabel>(gbmsModeAndTest, valueNames[i], "-", 170, 60 + i * 28, 150, 18);
    }

    // the drawing panel: made here, shown below the live picture while a mask is drawn
    pnlMotionSetup = Make<QWidget>(this, "pnlMotionSetup", {}, 0, 0, 640, 32);
    // A child widget paints no background by default, and this panel is later laid over the main
    // window, whose content would show between the buttons.
    pnlMotionSetup->setAutoFillBackground(true);
    bbtnMSFinish = Make<QPushButton>(pnlMotionSetup, "bbtnMSFinish", "Finish", 4, 2, 80, 28);
    bbtnMSCancel = Make<QPushButton>(pnlMotionSetup, "bbtnMSCancel", "Cancel", 88, 2, 80, 28);
    lblmsZoneInfo =
        Make<QLabel>(pnlMotionSetup, "lblmsZoneInfo", "Zone's drawing alowed only inside used blocks", 176, 7, 330, 18);
    lblmsBlockXY = Make<QLabel>(pnlMotionSetup, "lblmsBlockXY", "Block(0,0)", 520, 7, 110, 18);
    pnlMotionSetup->hide();

    for (QWidget* g : {static_cast<QWidget*>(gbmsZoneControl), static_cast<QWidget*>(gbMSDetectorParam),
                       static_cast<QWidget*>(gbmsModeAndTest)})
        g->hide();
    cgmsColor->hide();
    lblmsViewColor->hide();

    // activated fires for a choice by the user, not for setCurrentIndex, so resets made in code do
    // not come back through here.
    connect(cbmsMDType, &QComboBox::activated, this, [this] { cbmsMDTypeChange(); });
    connect(cbmsSetupType, &QComboBox::activated, this, [this] { cbmsSetupTypeChange(true); });
    cgmsColor->OnChange = [this] { cgmsColorChange(); };
    connect(cbMSHighSpeed, &QCheckBox::clicked, this, [this] { cbMSLowSpeedClick(cbMSHighSpeed); });
    connect(cbMSLowSpeed, &QCheckBox::clicked, this, [this] { cbMSLowSpeedClick(cbMSLowSpeed); });
    // Unlike the clicked and activated signals, valueChanged also fires when code sets the value;
    // use SetTrackbarQuiet to load a slider without storing the value back.
    for (QSlider* t : {tbMSBlockCount, tbMSInterval, tbMSFramesLimit})
        connect(t, &QSlider::valueChanged, this, [this, t] { tbMSBlockCountChange(t); });
    connect(bbtnMSResetResult, &QToolButton::clicked, this, [this] { bbtnMSResetResultClick(); });
    connect(rxseMSZoneNumber, &QSpinBox::valueChanged, this, [this] { rxseMSZoneNumberChange(false); });
    connect(bbtnMSZoneAdd, &QToolButton::clicked, this, [this] { bbtnMSZoneAddClick(); });
    connect(bbtnMSZoneDel, &QToolButton::clicked, this, [this] { bbtnMSZoneDelClick(); });
    connect(cbZoneHSpeed, &QCheckBox::clicked, this, [this] { cbZoneHLSpeedClick(false); });
    connect(cbZoneLSpeed, &QCheckBox::clicked, this, [this] { cbZoneHLSpeedClick(false); });
    connect(bbtnMSBlockAdd, &QToolButton::clicked, this, [this] { bbtnMSBlockAddDelInvClick(TMSEditMode::Add); });
    connect(bbtnMSBlockDel, &QToolButton::clicked, this, [this] { bbtnMSBlockAddDelInvClick(TMSEditMode::Remove); });
    connect(bbtnMSBlockInvert, &QToolButton::clicked, this, [this] { bbtnMSBlockAddDelInvClick(TMSEditMode::Invert); });
    connect(bbtnMSFinish, &QPushButton::clicked, this, [this] { bbtnMSFinishClick(true); });
    connect(bbtnMSCancel, &QPushButton::clicked, this, [this] { bbtnMSFinishClick(false); });
    connect(cbmsWTPriority, &QComboBox::activated, this, [this] { cbmsWTPriorityClick(); });
    connect(bbtnmsWTTest, &QPushButton::clicked, this, [this] { bbtnmsWTTestClick(); });
}

// Returns false without running Work when there is no channel or no software detector. Callers
// therefore preset their results (count = -1, ok = false) and read an unchanged value as "no
// detector".
bool TDlgSetChParam::WithDetector(const std::function<void(TMotionDetector&)>& Work) const {
    return fChannel && fChannel->fMotionSoft && fChannel->fMotionSoft->WithDetector(Work);
}

// Gives default settings when there is no detector, so callers can read without a check. The
// result is a copy: changes count only once passed to SetParams, which silently drops them if
// there is no detector.
TVAC_ParamMDSoft TDlgSetChParam::Params() const {
    return fChannel && fChannel->fMotionSoft ? fChannel->fMotionSoft->GetParams() : TVAC_ParamMDSoft();
}

void TDlgSetChParam::SetParams(const TVAC_ParamMDSoft& p) {
    if (fChannel && fChannel->fMotionSoft) fChannel->fMotionSoft->SetParams(p);
}

// Blocks valueChanged so that loading a stored value does not run tbMSBlockCountChange, which
// would write all three slider values back to the detector and the settings.
void TDlgSetChParam::SetTrackbarQuiet(QSlider* tb, int value) {
    QSignalBlocker b(tb);
    tb->setValue(value);
}

void TDlgSetChParam::StartMotionPage() {
    const TVAC_ParamMDSoft p = Params();
    {
        // The controls are set one after another; blocked signals keep handlers from running while
        // the page is half loaded.
        QSignalBlocker b1(cbmsMDType), b2(cbmsSetupType), b3(rxseMSZoneNumber), b4(cbmsWTPriority);
        cbmsMDType->setCurrentIndex(0);
        cbmsSetupType->setCurrentIndex(static_cast<int>(TMSSetupType::PleaseSelect));
        // Zone numbers run from 1; with no zones the range shrinks to the single value 0.
        rxseMSZoneNumber->setRange(0, std::max(0, p.ZoneCount));
        rxseMSZoneNumber->setValue(0);
        cbmsWTPriority->setCurrentIndex((p.Mode & MD_MODE_ABSOLUTE) ? 0 : 1);
    }
    // A stored size below the slider's minimum of 4 is shown as 4. The record keeps its own value
    // until a slider is moved.
    SetTrackbarQuiet(tbMSBlockCount, std::max(p.ObjSize, tbMSBlockCount->minimum()));
    lblMDFunctionDiasbled->hide();
    cbmsSetupTypeChange(false);
    for (QLabel* l : {lblmsWTAZoneNum, lblmsWTTBlockNum, lblmsWTMBlockNum, lblmsWTUsingNum}) l->setText("-");
    // true just loads the check boxes from the detector; false would store their present state.
    cbZoneHLSpeedClick(true);
}

// Switches the preview to match the page. The detector accumulates only while the preview is
// wanted, this tab is in front and Software is chosen; otherwise the bit is cleared, with the
// other mode bits left alone.
void TDlgSetChParam::UpdateMotionPreview(bool on) {
    if (!fChannel) return;
    const bool software = cbmsMDType->currentIndex() == 1;
    const bool active = on && pcChannelParam->currentWidget() == tsMotionSetup;
    const bool withDetector = WithDetector([&](TMotionDetector& d) {
        const uint16_t mode = d.Mode();
        d.SetMode(active && software ? (mode | MD_MODE_ACCUMULATE) : static_cast<uint16_t>(mode & ~MD_MODE_ACCUMULATE));
    });
    // Keeps the request, not the combined state, so that cbmsSetupTypeChange can call again with
    // it and have the tab and type judged afresh.
    if (withDetector) fMotionPreviewOn = on;
    uint32_t opts = fChannel->fOSDOptions & ~OSD_MOTION_SOFTWARE;
    if (withDetector && active) opts |= software ? OSD_MOTION_SOFTWARE : OSD_MOTION_BOARD;
    fChannel->fOSDOptions = opts;
}

void TDlgSetChParam::cbmsMDTypeChange() {
    {
        QSignalBlocker b(cbmsSetupType);
        cbmsSetupType->setCurrentIndex(static_cast<int>(TMSSetupType::PleaseSelect));
    }
    lblMDFunctionDiasbled->hide();
    // Taken before the index may be put back to Hardware, because the message has to name the
    // refused entry.
    const QString chosen = cbmsMDType->currentText();
    bool refused = false;
    // Software can be chosen only if the channel has a software detector and it is enabled;
    // otherwise the box returns to Hardware and the red line explains why.
    if (cbmsMDType->currentIndex() == 1 && !(fChannel && fChannel->fMotionSoft && fChannel->fMotionSoft->Enabled())) {
        QSignalBlocker b(cbmsMDType);
        cbmsMDType->setCurrentIndex(0);
        refused = true;
    }
    cbmsSetupTypeChange(false);
    lblMDFunctionDiasbled->setText(
        QString::fromStdString(FormatLangText(fDisabledFormat.toStdString(), chosen.toStdString())));
    lblMDFunctionDiasbled->setVisible(refused);
}

// Central refresh: derives the overlay mode, zone number and canvas from the page's controls and
// hands them to the detector. With userChange true it first resets the layout for a newly picked
// entry; false refreshes the current one and is what the other handlers use.
void TDlgSetChParam::cbmsSetupTypeChange(bool userChange) {
    // the work test refreshes the overlay through this handler and keeps running
    if (!TestRunning()) {
        fEditMode = TMSEditMode::None;
        tmrEndEdit->stop();
    }
    if (userChange) {
        // Everything is hidden first, and the switch below shows again what the chosen entry
        // needs.
        gbmsZoneControl->hide();
        gbMSDetectorParam->hide();
        gbmsFramesCount->hide();
        gbmsModeAndTest->hide();
        bbtnMSResetResult->hide();
        cgmsColor->show();
        lblmsViewColor->show();
        lblMDFunctionDiasbled->hide();
        // Hardware offers no setup pages: any entry but the first is refused, named in the red
        // line and set back to "Please select".
        if (cbmsMDType->currentIndex() == 0 && cbmsSetupType->currentIndex() != 0) {
            const QString refused = cbmsSetupType->currentText();
            QSignalBlocker b(cbmsSetupType);
            cbmsSetupType->setCurrentIndex(0);
            lblMDFunctionDiasbled->setText(
                QString::fromStdString(FormatLangText(fDisabledFormat.toStdString(), refused.toStdString())));
            lblMDFunctionDiasbled->show();
        }
    }
    // Read after the refusal above, so a refused entry already counts as PleaseSelect.
    const auto type = static_cast<TMSSetupType>(cbmsSetupType->currentIndex());
    const bool high = cbMSHighSpeed->isChecked();
    const TVAC_ParamMDSoft p = Params();
    uint8_t mode = MD_OVERLAY_NONE;
    // Its meaning depends on mode: a real zone number for Zones and Work test, but a choice
    // between the two speeds for Space-Time filter and Result. The two must be read together.
    int zone = 0;
    switch (type) {
        case TMSSetupType::PleaseSelect:
            cgmsColor->hide();
            lblmsViewColor->hide();
            break;
        case TMSSetupType::Mask:
            gbmsZoneControl->show();
            pnlmsZoneNumber->hide();
            pnlmsZoneAnalize->hide();
            // With the zone rows hidden, the Operation group moves up to the first row's place (y
            // = 20); the Zones case puts it back to 80.
            pnlmsZoneOper->move(pnlmsZoneOper->x(), pnlmsZoneNumber->y());
            mode = MD_OVERLAY_MASK;
            break;
        case TMSSetupType::SpaceTime:
            gbMSDetectorParam->show();
            gbmsFramesCount->show();
            lblMSBlockCount->show();
            tbMSBlockCount->show();
            bbtnMSResetResult->hide();
            SetTrackbarQuiet(tbMSBlockCount, std::max(p.ObjSize, tbMSBlockCount->minimum()));
            // One pair of sliders serves both speeds, so it is reloaded from the fast or the slow
            // values whenever the speed box changes.
            SetTrackbarQuiet(tbMSInterval, high ? p.MaxF : p.MaxS);
            SetTrackbarQuiet(tbMSFramesLimit, high ? p.LimF : p.LimS);
            mode = MD_OVERLAY_COUNTERS;
            zone = high ? 1 : 2;
            break;
        case TMSSetupType::Result:
            gbMSDetectorParam->show();
            gbmsFramesCount->hide();
            lblMSBlockCount->hide();
            tbMSBlockCount->hide();
            bbtnMSResetResult->show();
            mode = MD_OVERLAY_RESULT;
            zone = high ? 2 : 1;
            break;
        case TMSSetupType::Zones:
            gbmsZoneControl->show();
            pnlmsZoneNumber->show();
            pnlmsZoneAnalize->show();
            pnlmsZoneOper->move(pnlmsZoneOper->x(), 80);
            // This calls cbmsSetupTypeChange again, but with false, which ends the recursion. The
            // zone number is read afterwards because the call may have limited it to the current
            // count.
            if (userChange) rxseMSZoneNumberChange(true);
            mode = MD_OVERLAY_ZONE;
            zone = rxseMSZoneNumber->value();
            break;
        case TMSSetupType::WorkTest:
            gbmsModeAndTest->show();
            if (TestRunning()) {
                // The overlay appears only while the test runs, and marks the zone last found by
                // FindBusiestZone in WorkTestTick.
                mode = MD_OVERLAY_TEST;
                WithDetector([&](TMotionDetector& d) { zone = d.BusiestZone().zone; });
            }
            break;
    }
    // isVisibleTo asks whether the slider would show if the page did. isVisible would be false
    // while the dialog is hidden or another tab is in front, and the value labels would vanish
    // with it.
    lblMSBlockCountValue->setVisible(tbMSBlockCount->isVisibleTo(tsMotionSetup));
    lblMSIntervalValue->setVisible(tbMSInterval->isVisibleTo(tsMotionSetup));
    lblMSFramesLimitValue->setVisible(tbMSFramesLimit->isVisibleTo(tsMotionSetup));
    lblMSBlockCountValue->setText(QString::number(tbMSBlockCount->value()));
    lblMSIntervalValue->setText(QString::number(tbMSInterval->value()));
    lblMSFramesLimitValue->setText(QString::number(tbMSFramesLimit->value()));
    // Without a chosen entry the detector gets a null canvas and mode none, which detaches the
    // overlay.
    TOverlayCanvas* canvas = type == TMSSetupType::PleaseSelect ? nullptr : GetMotionOverlayCanvas();
    if (canvas) canvas->SetPenColor(cgmsColor->ForegroundColor()), canvas->SetBrushColor(cgmsColor->ForegroundColor());
    WithDetector([&](TMotionDetector& d) { d.SetOverlayMode(mode, zone, canvas, false); });
    // The board or software flags depend on controls that may just have changed, so the last
    // request is applied again.
    UpdateMotionPreview(fMotionPreviewOn);
    if (isVisible()) cbmsSetupType->setFocus();
    fPrevSetupType = cbmsSetupType->currentIndex();
}

void TDlgSetChParam::cgmsColorChange() {
    const int previous = cbmsSetupType->currentIndex();
    {
        QSignalBlocker b(cbmsSetupType);
        cbmsSetupType->setCurrentIndex(0);
    }
    // Goes through "Please select" on purpose: the first pass takes the canvas away from the
    // detector, the second hands it over again with the new pen and brush colour.
    cbmsSetupTypeChange(false);
    {
        QSignalBlocker b(cbmsSetupType);
        cbmsSetupType->setCurrentIndex(previous);
    }
    cbmsSetupTypeChange(false);
    cgmsColor->setFocus();
}

// Keeps exactly one of the two boxes checked: unchecking one checks the other. The refresh then
// loads the sliders and overlay for the speed now chosen.
void TDlgSetChParam::cbMSLowSpeedClick(QCheckBox* sender) {
    QCheckBox* other = sender == cbMSLowSpeed ? cbMSHighSpeed : cbMSLowSpeed;
    {
        QSignalBlocker b(other);
        other->setChecked(!sender->isChecked());
    }
    cbmsSetupTypeChange(false);
}

// Stores values only on the Space-Time filter page; elsewhere just the labels are updated.
void TDlgSetChParam::tbMSBlockCountChange(QSlider* sender) {
    if (static_cast<TMSSetupType>(cbmsSetupType->currentIndex()) == TMSSetupType::SpaceTime) {
        // Keeps limit <= interval, and the slider being moved wins. From interval 10 and limit 8,
        // moving the interval to 5 pulls the limit to 5; moving the limit to 12 then pushes the
        // interval to 12.
        if (sender == tbMSInterval && tbMSInterval->value() < tbMSFramesLimit->value())
            SetTrackbarQuiet(tbMSFramesLimit, tbMSInterval->value());
        else if (sender == tbMSFramesLimit && tbMSFramesLimit->value() > tbMSInterval->value())
            SetTrackbarQuiet(tbMSInterval, tbMSFramesLimit->value());
        const int filter = cbMSHighSpeed->isChecked() ? MD_FILTER_FAST : MD_FILTER_SLOW;
        const int size = tbMSBlockCount->value(), interval = tbMSInterval->value(), limit = tbMSFramesLimit->value();
        // The running detector gets the values at once, so the overlay reacts during the drag; the
        // settings record is updated separately below. The object size is shared by both speeds,
        // interval and limit are not.
        WithDetector([&](TMotionDetector& d) {
            d.SetObjectSize(size);
            d.SetFilter(filter, interval, limit);
        });
        TVAC_ParamMDSoft p = Params();
        p.ObjSize = size;
        if (filter == MD_FILTER_FAST) p.MaxF = interval, p.LimF = limit;
        else p.MaxS = interval, p.LimS = limit;
        SetParams(p);
    }
    // All three labels are rewritten, since the quiet change above may have moved a second slider
    // without a signal.
    lblMSBlockCountValue->setText(QString::number(tbMSBlockCount->value()));
    lblMSIntervalValue->setText(QString::number(tbMSInterval->value()));
    lblMSFramesLimitValue->setText(QString::number(tbMSFramesLimit->value()));
}

void TDlgSetChParam::bbtnMSResetResultClick() {
    const uint16_t filter = cbMSHighSpeed->isChecked() ? MD_FILTER_FAST : MD_FILTER_SLOW;
    WithDetector([&](TMotionDetector& d) {
        // Acts only if the chosen speed has raised its flag. The argument is 3 with that speed's
        // bits taken out, the same form WorkTestTick uses.
        if (d.GetAlarmFlags() & filter) d.ClearAlarmFlags(static_cast<uint16_t>(3 & ~filter));
    });
}

// Brings the zone row in line with the detector: total, range, buttons, overlay and speed boxes.
// It must run after a change in the number of zones.
void TDlgSetChParam::rxseMSZoneNumberChange(bool refresh) {
    (void)refresh;
    // The stored count serves as a fallback; the detector's own count replaces it when there is
    // one.
    int count = Params().ZoneCount;
    WithDetector([&](TMotionDetector& d) { count = d.ZoneCount(); });
    std::string format = gInterface ? gInterface->ReadLangText("DlgSetChParam", "lblmsZoneNumber") : std::string();
    if (format.empty()) format = "Zone (total %d)";
    std::string text = format;  // a translated text that does not take the count shows as written
    // The format string comes from the translation and is not known when building. If it does not
    // fit an integer, the exception is caught here so a bad text cannot break the page.
    try {
        text = rtl::Format(rtl::RuntimeFormat(format), count);
    } catch (const rtl::EConvertError&) {
    }
    lblmsZoneNumber->setText(QString::fromStdString(text));
    {
        QSignalBlocker b(rxseMSZoneNumber);
        // Limits the shown zone to what still exists, e.g. 3 becomes 2 when two zones are left.
        // Signals are blocked, as this very handler is connected to valueChanged.
        const int value = std::clamp(rxseMSZoneNumber->value(), 0, count);
        rxseMSZoneNumber->setRange(0, count);
        rxseMSZoneNumber->setSingleStep(count > 0 ? 1 : 0);
        rxseMSZoneNumber->setValue(value);
    }
    rxseMSZoneNumber->setEnabled(count > 0);
    bbtnMSZoneAdd->setEnabled(count < TMotionDetector::kMaxZones);
    bbtnMSZoneDel->setEnabled(count > 0);
    cbmsSetupTypeChange(false);
    cbZoneHLSpeedClick(true);
}

void TDlgSetChParam::bbtnMSZoneAddClick() {
    // Stays -1 without a detector or with kMaxZones reached, and the click then has no effect.
    int added = -1;
    WithDetector([&](TMotionDetector& d) {
        if (d.ZoneCount() < TMotionDetector::kMaxZones) added = d.AddZones(1);
    });
    if (added <= 0) return;
    // Two passes are needed. The first widens the range so the new number fits; with two zones the
    // box ends at 2 and would cut a 3. The second loads the overlay and speed boxes for the new
    // zone.
    rxseMSZoneNumberChange(true);
    {
        QSignalBlocker b(rxseMSZoneNumber);
        rxseMSZoneNumber->setValue(added);
    }
    rxseMSZoneNumberChange(true);
}

void TDlgSetChParam::bbtnMSZoneDelClick() {
    const int zone = rxseMSZoneNumber->value();
    bool deleted = false;
    WithDetector([&](TMotionDetector& d) { deleted = d.DeleteZone(zone); });
    if (!deleted) return;
    rxseMSZoneNumberChange(true);
    {
        QSignalBlocker b(rxseMSZoneNumber);
        // The number stays where it was unless the last zone went: deleting zone 2 of 3 keeps 2
        // selected, deleting zone 3 of 3 selects 2.
        rxseMSZoneNumber->setValue(std::min(zone, rxseMSZoneNumber->maximum()));
    }
    rxseMSZoneNumberChange(true);
}

// With refresh true the boxes are loaded from the detector and nothing is stored. With false the
// boxes go to the detector, and the zone texts of the settings are rebuilt.
void TDlgSetChParam::cbZoneHLSpeedClick(bool refresh) {
    const int zone = rxseMSZoneNumber->value();
    if (refresh) {
        uint16_t word = 0;
        WithDetector([&](TMotionDetector& d) { word = d.GetZoneFilter(zone); });
        QSignalBlocker b1(cbZoneHSpeed), b2(cbZoneLSpeed);
        cbZoneLSpeed->setChecked(word & MD_FILTER_SLOW);
        cbZoneHSpeed->setChecked(word & MD_FILTER_FAST);
        return;
    }
    uint16_t word = (cbZoneLSpeed->isChecked() ? MD_FILTER_SLOW : 0) | (cbZoneHSpeed->isChecked() ? MD_FILTER_FAST : 0);
    const bool empty = word == 0;
    // A zone needs at least one speed. With both boxes cleared, fast is set, and the reload below
    // checks its box again.
    if (empty) word = MD_FILTER_FAST;
    WithDetector([&](TMotionDetector& d) { d.SetZoneFilter(zone, word); });
    if (empty) cbZoneHLSpeedClick(true);
    // the zone texts of the settings record follow
    std::string zones;
    // Remains -1 when no detector is there, so the stored zones are not replaced by an empty list.
    int count = -1;
    WithDetector([&](TMotionDetector& d) {
        TMotionDetector::TCells cells(TMotionDetector::kCellStorage);
        count = d.ZoneCount();
        // Starts at 1 because number 0 is the screen mask, which is stored separately as UserMask.
        for (int n = 1; n <= count; ++n) {
            std::string text;
            d.GetZoneMask(n, cells.data());
            TMotionDetector::MaskToText(cells.data(), d.Columns(), d.Rows(), text, d.GetZoneFilter(n));
            zones += text + "#";
        }
    });
    if (count < 0) return;
    // Each zone's text was followed by #, so the last one is dropped: "a#b#" becomes "a#b".
    // bbtnMSFinishClick builds the same format, and the two must stay alike.
    if (!zones.empty()) zones.pop_back();
    TVAC_ParamMDSoft p = Params();
    p.Zones = zones;
    p.ZoneCount = count;
    SetParams(p);
}

// --- drawing ------------------------------------------------------------------------------------

QRect TDlgSetChParam::LivePictureRect() const {
    // Gives the picture's place in main window coordinates, or an empty rectangle when a needed
    // object is missing.
    if (!fChannel || !fPaintBox || !fMainWindow) return {};
    const TRect r = fChannel->fPreviewRect;
    QRect q(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    // With no preview rectangle set, the whole paint box is used. Adding pos() puts it in the
    // parent's coordinates, the same system the preview rectangle uses.
    if (q.isEmpty()) q = QRect(QPoint(0, 0), fPaintBox->size()).translated(fPaintBox->pos());
    // the preview rectangle is in the coordinates of the camera paint box's parent
    QWidget* parent = fPaintBox->parentWidget();
    if (!parent || parent == fMainWindow) return q;
    // Widgets are not scaled, so mapping one corner is enough and the size carries over.
    return QRect(parent->mapTo(fMainWindow, q.topLeft()), q.size());
}

// Starts an edit of the mask (number 0) or of the selected zone. "Apply to the whole screen" is
// done at once in the detector; otherwise the dialog hides and a drawing overlay opens over the
// live picture until Finish or Cancel.
void TDlgSetChParam::bbtnMSBlockAddDelInvClick(TMSEditMode mode) {
    const bool mask = static_cast<TMSSetupType>(cbmsSetupType->currentIndex()) == TMSSetupType::Mask;
    fDrawMask = mask ? 0 : rxseMSZoneNumber->value();
    lblmsZoneInfo->setVisible(!mask);
    if (cbmsBlockApplyAll->isChecked()) {
        const int n = fDrawMask;
        WithDetector(
            [&](TMotionDetector& d) { d.EditZoneMask(n, QRect(0, 0, d.Columns(), d.Rows()), static_cast<int>(mode)); });
        // Works for one click, so the next Add, Remove or Invert opens the drawing again.
        cbmsBlockApplyAll->setChecked(false);
        return;
    }
    QSize grid;
    // Sized to kCellStorage beforehand, because GetZoneMask is given a bare pointer to write to.
    fBackupMask.assign(TMotionDetector::kCellStorage, 0);
    bool ok = false;
    WithDetector([&](TMotionDetector& d) {
        ok = d.GetZoneMask(fDrawMask, fBackupMask.data());
        grid = QSize(d.Columns(), d.Rows());
    });
    // Leaves before the dialog is hidden; past this point EndDrawing is needed to bring it back.
    if (!ok || grid.isEmpty() || !fMainWindow) return;
    fEditMode = mode;
    fGrid = grid;
    // Three copies with different lifetimes: the backup stays as it was for Cancel, the work copy
    // is taken anew at the start of each drag, and the shown copy follows every drag step.
    fWorkMask = fBackupMask;
    fShownMask = fBackupMask;
    fDragStart = fDragEnd = QPoint(-1, -1);
    fBoundsBeforeDraw = geometry();
    const QRect picture = LivePictureRect();
    // Set before hide(), and cleared before show() in EndDrawing, so code run by those calls can
    // tell this pause from a real close.
    fHiddenForDrawing = true;
    hide();
    auto* overlay = new TMotionDrawOverlay(fMainWindow, this);
    fOverlay = overlay;
    overlay->setGeometry(picture);
    // As a child of the hidden dialog the panel could not appear. setParent also hides it, hence
    // the show() below.
    pnlMotionSetup->setParent(fMainWindow);
    // Tells the event filter about the panel; without this, clicks on Finish and Cancel would be
    // swallowed.
    overlay->SetPanel(pnlMotionSetup);
    // Placed right under the picture. For a picture at 100,50 of 640x480 the panel starts at y =
    // 530 and, being 32 high, ends at 561; in a main window 540 high it is moved up to end at 539
    // and covers part of the picture.
    QRect panel(picture.left(), picture.bottom() + 1, std::max(picture.width(), 400), pnlMotionSetup->height());
    if (panel.bottom() >= fMainWindow->height()) panel.moveBottom(fMainWindow->height() - 1);
    if (panel.right() >= fMainWindow->width()) panel.moveRight(fMainWindow->width() - 1);
    pnlMotionSetup->setGeometry(panel);
    // Right-aligned with a margin of 10: a panel 640 wide and a label 110 wide give x = 520.
    lblmsBlockXY->move(pnlMotionSetup->width() - lblmsBlockXY->width() - 10, lblmsBlockXY->y());
    overlay->show();
    overlay->raise();
    pnlMotionSetup->show();
    // Raised after the overlay, so its buttons stay on top where the two overlap.
    pnlMotionSetup->raise();
}

// Takes overlay pixels and the button state from Feed. The first call with the button down starts
// a drag, later ones resize its rectangle, and a call with the button up ends it.
void TDlgSetChParam::pbxMotionSetupMouseMove(bool buttonDown, int x, int y) {
    if (!fOverlay || fGrid.isEmpty()) return;
    const int w = std::max(1, fOverlay->width()), h = std::max(1, fOverlay->height());
    // Rounds down to a cell: x = 320 of 640 pixels with 44 columns is column 22.
    const QPoint cell(std::clamp(x * fGrid.width() / w, 0, fGrid.width() - 1),
                      std::clamp(y * fGrid.height() / h, 0, fGrid.height() - 1));
    lblmsBlockXY->setText(QString::fromStdString(rtl::Format("Block(%d,%d)", cell.x(), cell.y())));
    if (!buttonDown) {
        // -1 marks "no drag", so the next press starts a new rectangle.
        fDragStart = fDragEnd = QPoint(-1, -1);
        return;
    }
    const int n = fDrawMask;
    const int op = static_cast<int>(fEditMode);
    if (fDragStart.x() < 0) {
        // Later steps are drawn from this copy. Nothing is edited yet, so a click that does not
        // reach a second cell leaves the mask unchanged.
        WithDetector([&](TMotionDetector& d) { d.GetZoneMask(n, fWorkMask.data()); });
        fDragStart = fDragEnd = cell;
        fDragDrawn = false;
        return;
    }
    if (cell == fDragEnd) return;
    // the detector orders the corners itself
    const QRect before(fDragStart, fDragEnd);
    fDragEnd = cell;
    const QRect rect(fDragStart, cell);
    // Reuses the member's memory, so a drag step allocates nothing once the buffers have their
    // size.
    TMotionDetector::TCells& shown = fScratchMask;
    shown.resize(TMotionDetector::kCellStorage);
    const TMotionDetector::TCells& start = fWorkMask;
    bool drawn = false;
    WithDetector([&](TMotionDetector& d) {
        // The starting mask is restored before the whole rectangle is applied again. Otherwise a
        // shrinking rectangle would leave cells behind, and Invert would flip the same cells at
        // each step.
        d.SetZoneMask(n, start.data());
        d.EditZoneMask(n, rect, op);
        // Reads the result back, so the overlay shows what the detector holds and not what was
        // asked for.
        drawn = d.GetZoneMask(n, shown.data());
    });
    if (!drawn) return;
    std::swap(fShownMask, shown);
    // Only the cells in one of the last and the new rectangle but not in both can have
    // changed (both are drawn from the same copy); the first step changes its whole rectangle.
    auto ordered = [](QRect r) {
        // A drag up or left gives a rectangle with swapped corners, which QRegion would treat as
        // empty and nothing would be repainted.
        return QRect(QPoint(std::min(r.left(), r.right()), std::min(r.top(), r.bottom())),
                     QPoint(std::max(r.left(), r.right()), std::max(r.top(), r.bottom())));
    };
    QRegion changed;
    // Dragging from column 2 to 5 and on to 6 in one row repaints just cell 6. The first step
    // cannot use the difference: the starting cell lies in both rectangles but has not been drawn
    // yet.
    const QRegion cells = fDragDrawn ? QRegion(ordered(before)) ^ QRegion(ordered(rect)) : QRegion(ordered(rect));
    for (const QRect& r : cells) changed += fOverlay->CellsArea(r);
    fDragDrawn = true;
    fOverlay->update(changed);
}

// The detector already holds the drawing. Finish turns it into text for the settings; Cancel
// writes the backup back, which undoes every drag since the overlay opened.
void TDlgSetChParam::bbtnMSFinishClick(bool finish) {
    if (!fOverlay) return;
    const auto type = static_cast<TMSSetupType>(cbmsSetupType->currentIndex());
    if (finish) {
        TVAC_ParamMDSoft p = Params();
        // Stays false without a detector, and the settings are then left as they are.
        bool done = false;
        WithDetector([&](TMotionDetector& d) {
            TMotionDetector::TCells cells(TMotionDetector::kCellStorage);
            if (type == TMSSetupType::Mask) {
                d.GetZoneMask(0, cells.data());
                TMotionDetector::MaskToText(cells.data(), d.Columns(), d.Rows(), p.UserMask, p.Mode);
            } else if (type == TMSSetupType::Zones) {
                std::string zones;
                const int count = d.ZoneCount();
                for (int n = 1; n <= count; ++n) {
                    std::string text;
                    d.GetZoneMask(n, cells.data());
                    TMotionDetector::MaskToText(cells.data(), d.Columns(), d.Rows(), text, d.GetZoneFilter(n));
                    zones += rtl::Format("%s%s#", text, std::string());
                }
                if (!zones.empty()) zones.pop_back();
                p.Zones = zones;
                p.ZoneCount = count;
            }
            done = true;
        });
        if (done) SetParams(p);
    } else {
        const int n = fDrawMask;
        WithDetector([&](TMotionDetector& d) { d.SetZoneMask(n, fBackupMask.data()); });
    }
    EndDrawing();
}

// Undoes the steps that opened the drawing. The overlay, and with it the event filter, goes first
// so the dialog can take input again.
void TDlgSetChParam::EndDrawing() {
    if (fOverlay) {
        fOverlay->releaseMouse();
        delete fOverlay.data();
    }
    pnlMotionSetup->hide();
    // Back to the dialog as parent, hidden, ready for the next drawing.
    pnlMotionSetup->setParent(this);
    fEditMode = TMSEditMode::None;
    tmrEndEdit->stop();
    fDragStart = fDragEnd = QPoint(-1, -1);
    // The position saved before hiding is set while still hidden, so the dialog reappears where it
    // was.
    setGeometry(fBoundsBeforeDraw);
    fHiddenForDrawing = false;
    show();
}

// --- work test ----------------------------------------------------------------------------------

void TDlgSetChParam::cbmsWTPriorityClick() {
    TVAC_ParamMDSoft p = Params();
    if (cbmsWTPriority->currentIndex() == 0) p.Mode |= MD_MODE_ABSOLUTE;
    else p.Mode &= static_cast<uint16_t>(~MD_MODE_ABSOLUTE);
    SetParams(p);
    // The accumulate bit is added for the running detector after the record has been stored, so
    // the test setting does not carry it into the settings.
    const uint16_t mode = p.Mode | MD_MODE_ACCUMULATE;
    WithDetector([&](TMotionDetector& d) { d.SetMode(mode); });
}

void TDlgSetChParam::bbtnmsWTTestClick() {
    const QString caption = bbtnmsWTTest->text();
    bbtnmsWTTest->setText(bbtnmsWTTest->toolTip());
    bbtnmsWTTest->setToolTip(caption);
    // Asked before fEditMode changes below; the button swaps its caption and tooltip in both
    // directions.
    const bool start = !TestRunning();
    if (start) {
        fEditMode = TMSEditMode::WorkTest;
        tmrEndEdit->start(500);
    } else {
        for (QLabel* l : {lblmsWTAZoneNum, lblmsWTTBlockNum, lblmsWTMBlockNum, lblmsWTUsingNum}) l->setText("-");
        tmrEndEdit->stop();
        fEditMode = TMSEditMode::None;
    }
    // While the test runs, the selectors are locked and OK, Cancel and Reset are hidden, so the
    // test has to be stopped with its own button first.
    cbmsMDType->setEnabled(!start);
    cbmsSetupType->setEnabled(!start);
    btnOk->setVisible(!start);
    btnCancel->setVisible(!start);
    btnResetAll->setVisible(!start);
}

void TDlgSetChParam::WorkTestTick() {
    TMotionDetector::TBusiestZone b;
    bool found = false;
    WithDetector([&](TMotionDetector& d) {
        // Returns from the lambda only. found stays false, and the labels keep the figures of the
        // last hit.
        if (!d.GetAlarmFlags()) return;
        if (d.FindBusiestZone() <= 0) return;
        // Copied out so the labels can be set after the detector work is done. FindBusiestZone has
        // to run first, as it selects the zone read here.
        b = d.BusiestZone();
        found = true;
        d.ClearAlarmFlags(static_cast<uint16_t>(3 & ~b.flags));
    });
    if (found) {
        lblmsWTAZoneNum->setText(QString::number(b.zone));
        lblmsWTTBlockNum->setText(QString::number(b.cells));
        lblmsWTMBlockNum->setText(QString::number(b.hits));
        lblmsWTUsingNum->setText(QString::number(b.percent) + "%");
    }
    // Redraws the overlay for the zone just found. The edit mode and timer survive this call
    // because the test still counts as running.
    cbmsSetupTypeChange(false);
}
