// The built-in application icon: its Base64 text and the exact layout of the ICO file it holds.

#include "app/icon.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSet>
#include <QtTest>

#include <cstdint>
#include <cstring>

namespace {

// The icon holds one square image this many pixels a side.
constexpr int side = 64;
// The pixels start after the 6-byte directory, one 16-byte directory entry and the 40-byte bitmap
// header, at byte 62.
constexpr qsizetype pixelStart = 6 + 16 + 40;
// 64 × 64 pixels of 4 bytes each put the mask at 62 + 16384 = 16446.
constexpr qsizetype maskStart = pixelStart + side * side * 4;

QByteArray iconBytes() {
    return QByteArray::fromBase64(QByteArray(Icon::img));
}

// Reads size bytes from offset, lowest byte first: the loop starts at the last byte and shifts
// each earlier byte in below it. For the bytes 0x28 0x00 0x00 0x00 the result is 40.
std::uint32_t readLittleEndian(const QByteArray& bytes, qsizetype offset, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(offset + i));
    }
    return value;
}

// Pixel at column x, row y counted from the top; the file stores the bottom row first.
QColor pixel(const QByteArray& bytes, int x, int y) {
    // For example, x 0 and y 0 is stored row 63, at 62 + 63 × 64 × 4 = 16190.
    const qsizetype at = pixelStart + (qsizetype(side - 1 - y) * side + x) * 4;
    const auto byte = [&](int i) { return static_cast<std::uint8_t>(bytes.at(at + i)); };
    // Each pixel is stored as blue, green, red, alpha, so the first three bytes go to the colour
    // in reverse order.
    return QColor(byte(2), byte(1), byte(0), byte(3));
}

bool onOuterRing(int x, int y) {
    return x == 0 || y == 0 || x == side - 1 || y == side - 1;
}

} // namespace

class TestIcon : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void base64TextIsStandardAndPadded() {
        const QByteArray text(Icon::img);
        // 16958 bytes make 5653 groups of three, the last one short, and each group is written as
        // four characters: 22612.
        QCOMPARE(text.size(), 22612);
        const auto decoded =
            QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        QCOMPARE(decoded.decodingStatus, QByteArray::Base64DecodingStatus::Ok);
        QCOMPARE(decoded.decoded.size(), 16958);
        // Standard alphabet with padding: encoding again gives the very same text.
        QCOMPARE(decoded.decoded.toBase64(), text);
    }

    void headerField_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("size");
        QTest::addColumn<uint>("expected");

        QTest::newRow("directory reserved") << 0 << 2 << 0u;
        QTest::newRow("directory type icon") << 2 << 2 << 1u;
        QTest::newRow("directory one entry") << 4 << 2 << 1u;
        QTest::newRow("entry width") << 6 << 1 << 64u;
        QTest::newRow("entry height") << 7 << 1 << 64u;
        QTest::newRow("entry colour count") << 8 << 1 << 0u;
        QTest::newRow("entry reserved") << 9 << 1 << 0u;
        QTest::newRow("entry planes") << 10 << 2 << 1u;
        QTest::newRow("entry bits per pixel") << 12 << 2 << 32u;
        QTest::newRow("entry image size") << 14 << 4 << 16936u;
        QTest::newRow("entry image offset") << 18 << 4 << 22u;
        QTest::newRow("bitmap header size") << 22 << 4 << 40u;
        QTest::newRow("bitmap width") << 26 << 4 << 64u;
        // The height counts the colour rows and the mask rows together, hence twice 64.
        QTest::newRow("bitmap height, colour and mask") << 30 << 4 << 128u;
        QTest::newRow("bitmap planes") << 34 << 2 << 1u;
        QTest::newRow("bitmap bits per pixel") << 36 << 2 << 32u;
        QTest::newRow("bitmap compression none") << 38 << 4 << 0u;
        // 16384 is the pixel data alone, 64 × 64 × 4. The entry's image size adds the 40-byte
        // header and the 512-byte mask to give 16936, and 22 + 16936 = 16958 is the whole file.
        QTest::newRow("bitmap image size") << 42 << 4 << 16384u;
        QTest::newRow("bitmap x resolution") << 46 << 4 << 0u;
        QTest::newRow("bitmap y resolution") << 50 << 4 << 0u;
        QTest::newRow("bitmap colours used") << 54 << 4 << 0u;
        QTest::newRow("bitmap important colours") << 58 << 4 << 0u;
    }

    void headerField() {
        QFETCH(int, offset);
        QFETCH(int, size);
        QFETCH(uint, expected);
        const QByteArray bytes = iconBytes();
        QCOMPARE(bytes.size(), 16958);
        QCOMPARE(readLittleEndian(bytes, offset, size), expected);
    }

    void andMaskIsAllZero() {
        const QByteArray bytes = iconBytes();
        // The mask has one bit per pixel, 64 rows of 8 bytes each, which is 512 bytes and ends the
        // file.
        QCOMPARE(bytes.size() - maskStart, 512);
        QCOMPARE(bytes.mid(maskStart), QByteArray(512, '\0'));
    }

    void onlyTheOuterRingIsTranslucent() {
        const QByteArray bytes = iconBytes();
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int alpha = pixel(bytes, x, y).alpha();
                if (onOuterRing(x, y)) {
                    QVERIFY2(
                        alpha > 0 && alpha < 255,
                        qPrintable(QStringLiteral("edge %1,%2 alpha %3").arg(x).arg(y).arg(alpha)));
                } else {
                    QVERIFY2(alpha == 255,
                             qPrintable(
                                 QStringLiteral("inner %1,%2 alpha %3").arg(x).arg(y).arg(alpha)));
                }
            }
        }
    }

    void pictureIsDarkDrawingOnLightGround() {
        const QByteArray bytes = iconBytes();
        QSet<QRgb> colours;
        int dark = 0;
        int light = 0;
        // The loops skip the outer ring, whose alpha is partial.
        for (int y = 1; y < side - 1; ++y) {
            for (int x = 1; x < side - 1; ++x) {
                const QColor c = pixel(bytes, x, y);
                colours.insert(c.rgb());
                // Pixels that are dark and more blue than red count as drawing. Pixels between the
                // two lightness bounds count as neither drawing nor ground.
                if (c.lightness() < 80 && c.blue() > c.red()) {
                    ++dark;
                } else if (c.lightness() > 170) {
                    ++light;
                }
            }
        }
        QVERIFY2(colours.size() > 20, "the picture is (nearly) uniform");
        QVERIFY(dark > 150);              // a real line drawing, not a few stray pixels
        // The bound is half the full image, 2048 pixels, while only the 62 × 62 = 3844 inner
        // pixels are counted.
        QVERIFY(light > side * side / 2); // mostly background
        // The corners differ: the background is a gradient.
        QVERIFY(pixel(bytes, 1, 1).rgb() != pixel(bytes, side - 2, side - 2).rgb());
    }

    void toolkitReadsTheIcon() {
        // Decodes through Qt's own image reader, apart from the byte offsets used above. In the
        // decoded image, pixel 0,0 is the top-left corner, which lies on the outer ring.
        const QImage image = QImage::fromData(iconBytes(), "ICO");
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(side, side));
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(qAlpha(image.pixel(side / 2, side / 2)), 255);
        QVERIFY(qAlpha(image.pixel(0, 0)) < 255);
    }
};

QTEST_MAIN(TestIcon)
#include "test_icon.moc"
