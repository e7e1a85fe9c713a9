// A label of the plug-in's dialogs that paints its own text (or an icon)
// with a chosen text colour, background colour and font, bold or normal.
#pragma once
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <string>

namespace kivplugin {

// A font as the dialogs describe it: face, height in logical units (negative:
// the character height, the usual form) and weight (400 normal, 700 bold).
struct LabelFont {
    std::string face;
    int height = 0;
    int weight = 400;
};

// -(points x dpi / 72), rounded half away from zero; 12 pt at 96 dpi is -16.
int PointsToLogicalHeight(int points, int dpi);
// |height x 72 / dpi|.
int LogicalHeightToPoints(int height, int dpi);

class ColorLabel : public QLabel {
public:
    explicit ColorLabel(QWidget* parent = nullptr);

    // No font changes nothing and fails.
    bool SetFont(const LabelFont* font, bool redraw = true);
    // From the face (at most 31 characters kept) or, with no face, the
    // current font, at a point size of the screen's dpi.
    bool SetFont(const std::string& face, int points, bool redraw = true);
    void SetTextColor(const QColor& color, bool redraw = true);
    void SetBackgroundColor(const QColor& color, bool redraw = true);
    void SetBold(bool bold, bool redraw = true);
    // An icon replaces the text in the painting, centred.
    void SetIcon(const QIcon& icon, bool redraw = true);
    void SetTextOffset(int dx, int dy);

    const LabelFont& CurrentFont() const { return font_; }
    QColor TextColor() const { return text_; }
    QColor BackgroundColor() const { return background_; }
    bool Bold() const { return bold_; }
    // The dpi used for point sizes: the screen's, unless a test fixes it.
    void SetDpi(int dpi) { dpi_ = dpi; }
    int Dpi() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyFont(LabelFont font, bool redraw);
    void Redraw(bool redraw);

    LabelFont font_;
    QColor text_;
    QColor background_;
    bool bold_ = false;
    QIcon icon_;
    int dx_ = 0, dy_ = 0;
    int dpi_ = 0;
};

}  // namespace kivplugin
