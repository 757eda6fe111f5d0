// Renders the application's SVG icon as a square PNG of one size, for the hicolor icon theme.
// Usage: keyloft-render-icon SOURCE.svg SIZE OUTPUT.png
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool sizeOK = false;
    // A wrong argument count leaves sizeOK false, so it ends in the same usage message as 0, 1025
    // or "12px".
    const int size = args.size() == 4 ? args[2].toInt(&sizeOK) : 0;
    if (!sizeOK || size < 1 || size > 1024) {
        std::fputs("usage: keyloft-render-icon SOURCE.svg SIZE OUTPUT.png\n", stderr);
        return 2;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "keyloft-render-icon: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialized pixels, so areas the SVG leaves blank would otherwise show
    // garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Without explicit bounds the drawing is scaled to the painter's whole viewport, here the full
    // square.
    renderer.render(&painter);
    // Finishes painting before the image is saved.
    painter.end();
    // The format is named, so the output file's extension does not matter.
    if (!image.save(args[3], "PNG")) {
        std::fprintf(stderr, "keyloft-render-icon: cannot write %s\n", qPrintable(args[3]));
        return 1;
    }
    return 0;
}
