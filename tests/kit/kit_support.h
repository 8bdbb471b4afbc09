#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <ostream>
#include <QImage>
#include <QMouseEvent>
#include <QPoint>
#include <QStringList>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include "wait.h"

// Readable gtest output for Qt values.
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const QSize& s, std::ostream* os) { *os << "QSize(" << s.width() << ", " << s.height() << ")"; }
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "QPoint(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(const QColor& c, std::ostream* os) {
  *os << "QColor(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kittest {

// Messages Qt logged since the last ClearLog().
QStringList& Log();
void ClearLog();

// Messages that show painting gone wrong (recursive repaints, nested painters).
QStringList PaintFaults();

// Fixture of every kit test: fails a test whose widgets logged a paint fault.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearLog(); }
  void TearDown() override { EXPECT_TRUE(PaintFaults().isEmpty()) << PaintFaults().join("\n").toStdString(); }
};

// A mouse move with explicit local and global positions and held buttons.
inline void MouseMove(QWidget* w, QPoint local, QPoint global, Qt::MouseButtons buttons) {
  QMouseEvent e(QEvent::MouseMove, local, global, Qt::NoButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A mouse move to a local point, with the global point taken from the widget.
inline void MouseMove(QWidget* w, QPoint local, Qt::MouseButtons buttons = Qt::NoButton) {
  MouseMove(w, local, w->mapToGlobal(local), buttons);
}

inline void Wheel(QWidget* w, int delta) {
  const QPoint at = w->rect().center();
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

inline void SendSimple(QWidget* w, QEvent::Type type) {
  QEvent e(type);
  QApplication::sendEvent(w, &e);
}

// Pump for zmttest::waitUntil: runs Qt's events, deferred deletes included.
inline void PumpQt() { QTest::qWait(5); }

inline void ShowAndWait(QWidget* w) {
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
}

inline QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// A colour within `tolerance` of another, per channel.
inline bool Near(QColor a, QColor b, int tolerance = 2) {
  return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
         qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// Pixels of `image` inside `area` that are within `tolerance` of `color`.
int CountNear(const QImage& image, QRect area, QColor color, int tolerance = 2);

}  // namespace kittest
