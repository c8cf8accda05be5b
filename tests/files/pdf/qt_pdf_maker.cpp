// Writes a PDF the way Qt applications print: QPdfWriter at its own 1200 dpi,
// each glyph set with its own offset in a scaled text space, no space glyphs
// drawn. The page is set in two columns of rich text, a heading above the
// left one; the words come from a fixed list, so that the reading can be
// compared word for word.
//
// Usage: pdf_qt_maker OUT.pdf [GAP_MM]
// GAP_MM sets the gap between the columns in millimetres; without it the
// gap is 6 % of the text's width (about 11 mm).

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QTextDocument>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QPdfWriter writer(QString::fromLocal8Bit(argv[1]));
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
  QPainter painter(&writer);
  QFont font("DejaVu Sans");
  font.setPointSizeF(10);
  static const char* const kWords[] = {"river",   "meadow", "lantern", "harbour", "morning", "station",
                                       "garden",  "letter", "silver",  "market",  "valley",  "bridge"};
  unsigned state = 7;
  const auto sentence = [&](int words) {
    QString text;
    for (int i = 0; i < words; ++i) {
      state = state * 1103515245u + 12345u;
      QString word = QString::fromLatin1(kWords[(state >> 16) % 12]);
      if (i == 0) word[0] = word[0].toUpper();
      text += (i == 0 ? "" : " ") + word;
    }
    return text + ".";
  };
  QString left = "<h2>Field notes on the valley</h2>", right;
  for (int i = 0; i < 6; ++i) left += "<p>The first week was dry and warm. " + sentence(30) + "</p>";
  for (int i = 0; i < 6; ++i) right += "<p>" + sentence(34) + "</p>";
  const double gap = argc == 3 ? std::atof(argv[2]) * writer.resolution() / 25.4 : writer.width() * 0.06;
  const double column = (writer.width() - gap) / 2;
  for (int c = 0; c < 2; ++c) {
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(&writer);
    doc.setDefaultFont(font);
    doc.setHtml(c == 0 ? left : right);
    doc.setTextWidth(column);
    painter.save();
    painter.translate(c * (column + gap), 0);
    doc.drawContents(&painter, QRectF(0, 0, column, writer.height()));
    painter.restore();
  }
  return painter.end() ? 0 : 1;
}
