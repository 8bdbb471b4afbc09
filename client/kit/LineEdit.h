#pragma once

#include <QColor>
#include <QLineEdit>
#include <QRect>
#include <QString>

#include "RoundRadiusWnd.h"
#include "WidgetSizer.h"

class QValidator;

// Line edit that also reports the input method's commit and pre-edit text,
// and keeps its placeholder in a colour of its own.
//
// A style sheet's `color`, set on the edit or on any of its parents, also
// draws the placeholder, so that a hint would look like typed text. The edit
// puts its placeholder colour back into its palette each time a style sheet
// (or anyone) changes that palette, for all colour groups.
class QLineEditExt : public QLineEdit {
  Q_OBJECT

 public:
  QLineEditExt(QString text, QWidget* parent);

  // The placeholder's colour from now on; an invalid colour leaves the
  // placeholder to the palette as it comes.
  void SetPlaceholderColor(QColor color);

 signals:
  void MethodStringIn(QString commitString, QString preeditString);

 protected:
  void inputMethodEvent(QInputMethodEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void KeepPlaceholderColor();

  QColor placeholderColor;
};

// Rounded edit box around a QLineEditExt with its own background, outline,
// optional background image and grey placeholder text (grey also when a
// style sheet gives the inner edit or a window around it a text colour).
//
// The box is taller than its inner edit, and the whole box reads as the
// field: a press anywhere in it gives the inner edit the focus and reaches
// the inner edit as if made on its middle row at the same x, so the cursor
// goes to the nearest character; that press's moves, release and a double
// click follow the same way (a drag selects, a double click takes a word).
// Presses on the inner edit itself go to it directly, as ever.
class CLineEdit : public CRoundRadiusWnd, public CWidgetSizer<CLineEdit> {
  Q_OBJECT

 public:
  CLineEdit(int id, QWidget* parent, QString text, QColor background);
  ~CLineEdit() override;

  QString GetText();
  void SetText(QString value);
  QLineEditExt* GetLineEdit() const { return lineEdit; }

  void SetPlaceholderText(QString value);
  QString GetPlaceholderText() const { return placeholderText; }
  void SetBackgroundImage(QString path);
  void HideBorder();
  void SetAlignment(int value);
  void SetReadOnly(bool readOnly);
  void SetValidator(QValidator* validator);
  void SetMaxLength(int length);
  void SetPasswordMode(bool password);

  int GetId() const { return id; }
  QRect GetEditRect() const { return editRect; }
  bool IsComposing() const { return composing; }

  // Places the 20-pixel inner edit vertically centred in `area`.
  virtual void LayoutEdit(QRect area);

 signals:
  void textChanged();

 public slots:
  void ChangeText(QString value);
  void HandleMethodStringIn(QString commitString, QString preeditString);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  int id = 0;
  QRect boxRect;
  QRect editRect;
  QColor backgroundColor;
  QString backgroundImage;
  bool borderVisible = true;
  int alignment = 0;
  QString text;
  QLineEditExt* lineEdit = nullptr;
  QString placeholderText;
  bool composing = false;

 private:
  // Sends the inner edit the event as it would have come there: at the
  // same x, on the inner edit's middle row.
  void PassToEdit(QMouseEvent* event);

  // A press on the box went on to the inner edit; its moves and release follow.
  bool pressPassed = false;
  // An event passed on is under way: the inner edit may leave it to its
  // parent, and it must not come back to the edit.
  bool passing = false;
};
