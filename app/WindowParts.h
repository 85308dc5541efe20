#pragma once
// Two controls of the main window: the picture that fills it under the other
// controls, and the status line that wraps (at blanks, else anywhere, as in
// a long path) and shrinks its font before it would cut a text off.
#include <QtGui/QFont>
#include <QtWidgets/QLabel>

class QPainter;

// Shows its pixmap across the whole width, keeping its shape; where the
// widget is taller, the picture's mirror image goes on below it. pixmap() is
// the picture as stored.
class TPicture : public QLabel {
public:
    using QLabel::QLabel;
    // How much the picture is enlarged now.
    double Scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TStatusLabel : public QLabel {
public:
    using QLabel::QLabel;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The font the text is drawn in: the label's own, or a smaller one
    // where the text would not fit otherwise (never below 9 pixels).
    QFont FittedFont() const;
    // The height the text takes at `font` in `width`.
    int TextHeight(const QFont& font, int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int Lay(const QFont& font, int width, QPainter* painter) const;
};
