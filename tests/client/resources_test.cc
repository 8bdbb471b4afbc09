// The client's resource paths and its style sheet.
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "client_support.h"

namespace {

using clienttest::Grab;

TEST(Resources, EveryPathInTheSourcesResolves) {
  const QRegularExpression literal(":/vindoro/[^\"]+");
  // Counts every occurrence, repeated paths included; the check at the end keeps the test from
  // passing when the walk or the pattern finds nothing.
  int paths = 0;
  QDirIterator files(ZMT_CLIENT_SOURCE_DIR, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    auto matches = literal.globalMatch(text);
    while (matches.hasNext()) {
      const QString resource = matches.next().captured(0);
      ++paths;
      // A path starting with ":/" is looked up among the resources built into this test program,
      // not on disk. A missing one does not stop the walk, so a single run lists them all.
      EXPECT_TRUE(QFile::exists(resource)) << resource.toStdString() << " in " << path.toStdString();
    }
  }
  // The windows, the toolbar, the kit and the style sheet are all in there.
  EXPECT_GT(paths, 20);
}

TEST(Resources, StyleSheetParsesAndApplies) {
  QFile file(":/vindoro/Qss/SettingStyleSheet.qss");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString sheet = QString::fromLatin1(file.readAll());
  for (const char* selector : {"QDialog, QLabel", "QTabWidget::pane", "QTabBar::tab:!selected", "QPushButton:hover",
                               "QTableWidget"}) {
    EXPECT_TRUE(sheet.contains(selector)) << selector;
  }
  // Emptied first, so that a parse complaint found below comes from this sheet.
  clienttest::ClearLog();
  QDialog dialog;
  dialog.resize(200, 100);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel("label", &dialog);
  layout->addWidget(label);
  dialog.setStyleSheet(sheet);
  const QImage image = Grab(&dialog);
  // setStyleSheet returns nothing; Qt reports a sheet it cannot parse only as a warning, hence the
  // look into the log.
  EXPECT_FALSE(clienttest::LogContains("Could not parse")) << clienttest::Log().join("\n").toStdString();
  // The dialog's ground and, by the later rule, the label's.
  EXPECT_TRUE(clienttest::Near(image.pixelColor(2, 2), QColor(26, 27, 31), 2));
  // One pixel inside the label's corner, to meet its ground and not its text. The label is a
  // direct child, so its geometry is in the dialog's coordinates, like the image.
  const QPoint inLabel = label->geometry().topLeft() + QPoint(1, 1);
  EXPECT_TRUE(clienttest::Near(image.pixelColor(inLabel), QColor(51, 51, 51), 2));
}

}  // namespace
