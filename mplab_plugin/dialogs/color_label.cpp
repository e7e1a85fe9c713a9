/*
 * Implements a label that paints itself from its own text colour, background colour, icon and
 * LabelFont, not from the palette. Every font change goes through ApplyFont, which builds a Qt
 * font at the absolute height in pixels and the bold flag. SetBold therefore only flips the flag
 * and reapplies the stored font. Point sizes become logical heights at Dpi(): a fixed value when
 * SetDpi set one, else the primary screen's, else 96. Colour and icon setters store the value and
 * repaint at once only when asked.
 */
#include "dialogs/color_label.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <cstdlib>

namespace kivplugin {
namespace {

// a x b / c rounded half away from zero, as the dialogs' font sizes expect.
int MulDivRound(int a, int b, int c) {
    // A zero divisor gives -1, not a division by zero. Example: 11 pt at 96 dpi gives 1056, plus
    // half of 72 is 1092, divided by 72 truncates to 15 (14.67 rounded).
    if (c == 0) return -1;
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(static_cast<long long>(c)) / 2;
    const bool negative = (product < 0) != (c < 0);
    const long long q = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -q : q);
}

}  // namespace

int PointsToLogicalHeight(int points, int dpi) { return -MulDivRound(points, dpi, 72); }

int LogicalHeightToPoints(int height, int dpi) {
    if (dpi == 0) return 0;
    // Integer division truncates towards zero before the absolute value: -16 at 96 dpi gives -1152
    // / 96 = -12, so 12.
    return std::abs(height * 72 / dpi);
}

ColorLabel::ColorLabel(QWidget* parent) : QLabel(parent) {
    // Starting colours come from the palette's button roles, so the label first looks like a
    // button face.
    text_ = palette().color(QPalette::ButtonText);
    background_ = palette().color(QPalette::Button);
    const QFont base = font();
    font_.face = base.family().toStdString();
    // A font sized in pixels keeps that size as a character height; otherwise its point size is
    // converted at Dpi(). The weight always starts at 400 because bold_ starts false.
    font_.height = base.pixelSize() > 0 ? -base.pixelSize() : PointsToLogicalHeight(base.pointSize(), Dpi());
    font_.weight = 400;
}

int ColorLabel::Dpi() const {
    if (dpi_ > 0) return dpi_;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Rounded to the nearest whole dpi; 96 when there is no screen.
    return screen != nullptr ? static_cast<int>(screen->logicalDotsPerInchY() + 0.5) : 96;
}

void ColorLabel::Redraw(bool redraw) {
    if (redraw) repaint();
}

void ColorLabel::ApplyFont(LabelFont font, bool redraw) {
    // The weight passed in is ignored; bold_ alone decides 400 or 700.
    font.weight = bold_ ? 700 : 400;
    font_ = font;
    QFont qfont(QString::fromStdString(font_.face));
    // A negative height is the character height, a positive one the cell;
    // pixels either way at this dpi.
    qfont.setPixelSize(std::max(1, std::abs(font_.height)));
    // Bold comes from bold_, as does the weight stored in font_ above.
    qfont.setWeight(bold_ ? QFont::Bold : QFont::Normal);
    QLabel::setFont(qfont);
    Redraw(redraw);
}

bool ColorLabel::SetFont(const LabelFont* font, bool redraw) {
    if (font == nullptr) return false;
    ApplyFont(*font, redraw);
    return true;
}

bool ColorLabel::SetFont(const std::string& face, int points, bool redraw) {
    // An empty face keeps the current face. A new face is cut to 31 characters and starts at
    // weight 400, which ApplyFont overrides anyway. The height is always recomputed from points.
    LabelFont font = face.empty() ? font_ : LabelFont{face.substr(0, 31), 0, 400};
    font.height = PointsToLogicalHeight(points, Dpi());
    ApplyFont(font, redraw);
    return true;
}

void ColorLabel::SetTextColor(const QColor& color, bool redraw) {
    text_ = color;
    Redraw(redraw);
}

void ColorLabel::SetBackgroundColor(const QColor& color, bool redraw) {
    background_ = color;
    Redraw(redraw);
}

void ColorLabel::SetBold(bool bold, bool redraw) {
    bold_ = bold;
    ApplyFont(font_, redraw);
}

void ColorLabel::SetIcon(const QIcon& icon, bool redraw) {
    icon_ = icon;
    Redraw(redraw);
}

void ColorLabel::SetTextOffset(int dx, int dy) {
    dx_ = dx;
    dy_ = dy;
}

void ColorLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    if (!icon_.isNull()) {
        // The icon is drawn at the style's large-icon size, centred; the text is not drawn at all.
        const int side = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
        const QRect box((width() - side) / 2, (height() - side) / 2, side, side);
        icon_.paint(&painter, box);
        return;
    }
    painter.setPen(text_);
    painter.setFont(font());
    int flags = 0;
    const Qt::Alignment align = alignment();
    // Horizontal centre takes precedence over right; with neither flag the text is left-aligned.
    if (align & Qt::AlignHCenter)
        flags |= Qt::AlignHCenter;
    else if (align & Qt::AlignRight)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    // A vertically centred label draws one line. Any other vertical alignment draws from the top
    // with word wrap, as the About dialog's labels (AlignTop) do.
    if (align & Qt::AlignVCenter)
        flags |= Qt::AlignVCenter | Qt::TextSingleLine;
    else
        flags |= Qt::AlignTop | Qt::TextWordWrap;
    // The offset from SetTextOffset moves the text's rectangle; the background still fills the
    // unmoved rect.
    painter.drawText(rect().translated(dx_, dy_), flags, text());
}

}  // namespace kivplugin
