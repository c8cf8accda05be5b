// qt-pdf IN.html OUT.pdf
//
// Writes an HTML document as PDF through Qt's own PDF writer (QPdfWriter
// painting a QTextDocument on A4 pages with 20 mm margins), the PDF maker of
// Qt applications, for the maker corpus of tools/inplace-check/corpus-table.py
// (make-maker-pdfs.py writes the HTML). Runs without a display
// (QT_QPA_PLATFORM=offscreen).
#include <QFile>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: qt-pdf IN.html OUT.pdf\n", stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fputs("qt-pdf: cannot read the HTML\n", stderr);
    return 1;
  }
  const QString html = QString::fromUtf8(in.readAll());
  QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
  writer.setTitle("Field notes");
  writer.setCreator("qt-pdf");
  QTextDocument document;
  document.setHtml(html);
  // print() lays the document out on the writer's pages and paints them.
  document.print(&writer);
  return 0;
}
