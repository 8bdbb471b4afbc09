#pragma once
// What the client's tests share: one application object per run with
// the base layer's main thread pumped inside Qt's loop, Qt's messages kept,
// waits that run Qt's events, notices and clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMap>
#include <QMouseEvent>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>
#include <QWidget>
#include <functional>
#include <ostream>

#include "wait.h"

class MainThreadPump;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const QColor& c, std::ostream* os) {
  *os << "QColor(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}

namespace clienttest {

// The run's pump of the base layer's main thread.
MainThreadPump* BasePump();

// Qt's messages since the last ClearLog().
QStringList& Log();
void ClearLog();
bool LogContains(const QString& part);

// The directory VINDORO_SETTINGS_DIR names for the whole run.
QString SettingsDir();
// Replaces "<SettingsDir()>/setting.ini" with these "setting/<key>" values.
void WriteSettings(const QMap<QString, QString>& values);
// Replaces "<dir>/setting.ini".
void WriteSettingsIn(const QString& dir, const QMap<QString, QString>& values);
// One key of a settings file as text ("" when absent); exists tells whether it is there.
QString ReadSetting(const QString& dir, const QString& key, bool* exists = nullptr);

// Runs Qt's events (deferred deletes too) for a few milliseconds.
inline void PumpQt() { QTest::qWait(5); }
// Waits, running Qt's events, until pred holds.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000) {
  return zmttest::waitUntil(pred, timeoutMs, PumpQt);
}

// Texts of the notices shown over a widget now.
QStringList NoticeTexts(QWidget* parent);
bool HasNotice(QWidget* parent, const QString& text);

// A left-button press and release at the widget's centre.
void Click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton);
void ClickAt(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);

// The pointer at a point of a shown top-level widget, as the window system
// delivers it: to the widget that lies on top there and takes the pointer
// (what covers a control takes its clicks, unless it lets them through).
void PointerMoveAt(QWidget* window, QPoint at);
void PointerClickAt(QWidget* window, QPoint at);
// A left-button drag from one point of the window to another.
void PointerDragAt(QWidget* window, QPoint from, QPoint to);
// Where a widget's centre lies in its window's coordinates.
QPoint CentreIn(QWidget* window, QWidget* widget);

// The visible label or line edit below root whose text holds part; null
// when none does.
QWidget* ShowingText(QWidget* root, const QString& part);
// The text selected in a label or line edit.
QString SelectedText(QWidget* widget);

// WCAG's contrast ratio of two colours (1 to 21), from their relative
// luminance.
double ContrastRatio(QColor a, QColor b);
// What is drawn in an area stands out from its ground by this much: the
// ground is the area's most frequent colour, the figure (a text, a glyph)
// its pixel of the highest contrast ratio to it.
double FigureContrast(const QImage& image, QRect area);

// A wheel turn over a point of a widget, delivered as the window system's
// are: to the widget there, and on to its parents while none takes it.
inline void WheelAt(QWidget* widget, QPoint at, QPoint angle, QPoint pixels = QPoint()) {
  const QPoint global = widget->mapToGlobal(at);
  QWidget* target = widget->childAt(at) ? widget->childAt(at) : widget;
  const QPoint local = target->mapFromGlobal(global);
  QWheelEvent e(local, global, pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // As QTest does with keys: notify() keeps the event spontaneous, sendEvent() would not.
  QSpontaneKeyEvent::setSpontaneous(&e);
  qApp->notify(target, &e);
}

inline QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

inline bool Near(QColor a, QColor b, int tolerance = 6) {
  return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
         qAbs(a.blue() - b.blue()) <= tolerance;
}
int CountNear(const QImage& image, QRect area, QColor color, int tolerance = 6);
// The darkest pixel of an area (by its grey level): on a light ground, the
// colour a text there is drawn in.
QColor DarkestIn(const QImage& image, QRect area);

// Every text of a window is whole: each label and button with text is as
// large as its text needs in the font it draws with, lies inside each of its
// parents up to the window, and covers no other text of its parent.
void ExpectWholeTexts(QWidget* window);

}  // namespace clienttest
