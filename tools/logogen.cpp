// Draws the header logo (a blue cloud with a radio-signal mark and a short word) and saves it as
// PNG. Run by hand when the artwork changes; the result is kept in logo/logo_blue.png.
//
// Usage: snc-logogen OUTPUT.png

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <cstdio>

namespace {

QPainterPath disc(QPointF centre, qreal radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QImage drawLogo() {
    QImage image(180, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QColor blue(0x1f, 0x5f, 0xbf);
    const QColor pale(0xf4, 0xf8, 0xff);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pale);
    painter.drawRoundedRect(QRectF(1, 1, 178, 58), 10, 10);

    // Filled cloud with the signal mark cut out in the background colour.
    QPainterPath base;
    base.addRect(QRectF(14, 30, 34, 14));
    const QPainterPath cloud =
        base.united(disc({15, 35}, 9)).united(disc({30, 25}, 13)).united(disc({47, 33}, 11));
    painter.setBrush(blue);
    painter.drawPath(cloud);

    const QPointF source(31, 39);
    painter.setBrush(pale);
    painter.drawEllipse(source, 2.5, 2.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(pale, 2.5, Qt::SolidLine, Qt::RoundCap));
    for (const qreal radius : {7.0, 13.0}) {
        painter.drawArc(QRectF(source.x() - radius, source.y() - radius, 2 * radius, 2 * radius),
                        50 * 16, 80 * 16);
    }

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(blue);
    painter.drawText(QRectF(66, 0, 108, 60), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("nubes"));
    painter.end();
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: snc-logogen OUTPUT.png\n");
        return 2;
    }
    // Text needs a font database, hence an application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (!drawLogo().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "snc-logogen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
