/*
 * Implements the two window controls. TPicture widens its pixmap to the widget's width and fills
 * any height left over with a mirrored copy. TStatusLabel measures and draws through the one
 * routine Lay, so its size hints match the painted text. Painting then steps the font down until
 * the text fits the label's height.
 */
#include "app/WindowParts.h"

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtGui/QTransform>

#include <algorithm>
#include <cmath>

double TPicture::Scale() const
{
    const QPixmap p = pixmap();
    if (p.isNull() || p.width() == 0) return 1.0;
    // The picture is enlarged but never shrunk: a 300-wide widget over a 200-wide pixmap gives
    // 1.5, while a 150-wide one gives 1.0.
    return std::max(1.0, double(width()) / p.width());
}

void TPicture::paintEvent(QPaintEvent*)
{
    const QPixmap p = pixmap();
    if (p.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = Scale();
    const double shown = p.height() * scale;
    painter.drawPixmap(QRectF(0, 0, p.width() * scale, shown), p, QRectF(p.rect()));
    // Below it, its mirror image: the two meet without a seam.
    if (shown < height()) {
        const QPixmap mirrored = p.transformed(QTransform().scale(1, -1));
        // The copy is as tall as the picture, so any room beyond twice its height stays blank.
        painter.drawPixmap(QRectF(0, shown, p.width() * scale, shown), mirrored, QRectF(mirrored.rect()));
    }
}

int TStatusLabel::Lay(const QFont& font, int width, QPainter* painter) const
{
    const QString shown = text();
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QFontMetrics metrics(font);
    double y = 0;
    // A line break in the text begins a new paragraph.
    for (const QString& paragraph : shown.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        // Each line moves y down one full line of the font, and lines keep that y across
        // paragraphs, so every layout draws at the origin.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += metrics.height();
        }
        layout.endLayout();
        if (painter) layout.draw(painter, QPointF(0, 0));
    }
    return static_cast<int>(std::ceil(y));
}

int TStatusLabel::TextHeight(const QFont& font, int width) const
{
    return Lay(font, std::max(width, 1), nullptr);
}

int TStatusLabel::heightForWidth(int width) const
{
    // Never shorter than one line of the label's font.
    return std::max(minimumSizeHint().height(), TextHeight(font(), width));
}

QSize TStatusLabel::sizeHint() const
{
    return QSize(200, heightForWidth(200));
}

QSize TStatusLabel::minimumSizeHint() const
{
    return QSize(60, fontMetrics().height());
}

QFont TStatusLabel::FittedFont() const
{
    QFont font = this->font();
    const int base = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
    // Tries one pixel smaller each time, e.g. 14 down to 10, then settles on 9 whether or not the
    // text fits.
    for (int size = base; size > 9; --size) {
        font.setPixelSize(size);
        if (TextHeight(font, width()) <= height()) return font;
    }
    font.setPixelSize(9);
    return font;
}

void TStatusLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFont font = FittedFont();
    painter.setFont(font);
    Lay(font, width(), &painter);
}
