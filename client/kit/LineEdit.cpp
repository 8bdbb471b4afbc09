#include "LineEdit.h"

#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include "KitFont.h"

QLineEditExt::QLineEditExt(QString text, QWidget* parent) : QLineEdit(text, parent) {}

void QLineEditExt::inputMethodEvent(QInputMethodEvent* event) {
  QLineEdit::inputMethodEvent(event);
  emit MethodStringIn(event->commitString(), event->preeditString());
}

void QLineEditExt::SetPlaceholderColor(QColor color) {
  placeholderColor = color;
  KeepPlaceholderColor();
}

// A style sheet applies its colours through the palette: when it is set,
// changed or removed here or on a parent, the palette changes and the
// placeholder takes the text's colour again.
void QLineEditExt::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    KeepPlaceholderColor();
  }
}

void QLineEditExt::KeepPlaceholderColor() {
  if (!placeholderColor.isValid()) {
    return;
  }
  QPalette kept = palette();
  bool changed = false;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    if (kept.color(group, QPalette::PlaceholderText) != placeholderColor) {
      kept.setColor(group, QPalette::PlaceholderText, placeholderColor);
      changed = true;
    }
  }
  if (changed) {
    setPalette(kept);  // one more PaletteChange, which finds the colour in place
  }
}

namespace {
constexpr int kEditHeight = 20;
const QColor kPlaceholderColor(153, 153, 153);
}  // namespace

CLineEdit::CLineEdit(int editId, QWidget* parent, QString initial, QColor background)
    : CRoundRadiusWnd(parent, Qt::FramelessWindowHint),
      id(editId),
      backgroundColor(background),
      text(initial) {
  lineEdit = new QLineEditExt(initial, this);
  lineEdit->setContextMenuPolicy(Qt::NoContextMenu);

  connect(lineEdit, SIGNAL(textChanged(QString)), this, SLOT(ChangeText(QString)));
  connect(lineEdit, SIGNAL(MethodStringIn(QString, QString)), this,
          SLOT(HandleMethodStringIn(QString, QString)));

  QPalette palette = lineEdit->palette();
  palette.setColor(QPalette::Base, QColor());
  palette.setColor(QPalette::Text, QColor(51, 51, 51));
  lineEdit->setPalette(palette);
  lineEdit->SetPlaceholderColor(kPlaceholderColor);

  lineEdit->setStyleSheet(
      QStringLiteral("QLineEdit{border-width:0;border-style:outset;background-color: "
                     "rgb(%1,%2,%3);color:rgb(0x33,0x33,0x33);}")
          .arg(background.red())
          .arg(background.green())
          .arg(background.blue()));

  lineEdit->setFont(KitFont(false));

  borderVisible = true;
  LayoutEdit(boxRect);
}

CLineEdit::~CLineEdit() = default;

QString CLineEdit::GetText() {
  text = lineEdit->text();
  return text;
}

void CLineEdit::SetText(QString value) {
  text = value;
  lineEdit->setText(value);
  lineEdit->setCursorPosition(0);
}

void CLineEdit::SetPlaceholderText(QString value) {
  placeholderText = value;
  lineEdit->setPlaceholderText(value);
}

void CLineEdit::SetBackgroundImage(QString path) { backgroundImage = std::move(path); }

void CLineEdit::HideBorder() { borderVisible = false; }

void CLineEdit::SetAlignment(int value) {
  alignment = value;
  lineEdit->setAlignment(Qt::Alignment(value));
}

void CLineEdit::SetReadOnly(bool readOnly) { lineEdit->setReadOnly(readOnly); }

void CLineEdit::SetValidator(QValidator* validator) { lineEdit->setValidator(validator); }

void CLineEdit::SetMaxLength(int length) { lineEdit->setMaxLength(length); }

void CLineEdit::SetPasswordMode(bool password) {
  lineEdit->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
}

void CLineEdit::LayoutEdit(QRect area) {
  int y = (area.height() - kEditHeight) / 2;
  if (y < 0 || y >= area.height()) {
    y = 0;
  }
  editRect = QRect(2, y, area.width() - 4, kEditHeight);
}

void CLineEdit::ChangeText(QString) {
  text = lineEdit->text();
  emit textChanged();
}

void CLineEdit::HandleMethodStringIn(QString, QString preeditString) {
  composing = !preeditString.isEmpty();
}

void CLineEdit::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(boxRect, QBrush(backgroundColor, Qt::SolidPattern));
  if (borderVisible) {
    painter.setPen(QColor(92, 169, 184));
    DrawBorder(&painter);
  }
  if (!backgroundImage.isEmpty()) {
    const QImage image(backgroundImage);
    if (!image.isNull()) {
      painter.drawImage(boxRect, image);
    }
  }
  // The grey hint is the inner edit's own placeholder: the inner edit covers
  // the text area opaquely, so hint text painted here would never show.
}

void CLineEdit::resizeEvent(QResizeEvent* event) {
  CRoundRadiusWnd::resizeEvent(event);
  const QRect frame = frameGeometry();
  boxRect = QRect(0, 0, frame.width(), frame.height());
  LayoutEdit(boxRect);
  lineEdit->setGeometry(editRect);
}

// A press on the box outside the inner edit (the rows above and below it,
// the margins beside it) acts as one on the inner edit: otherwise the focus
// stays where it was and what the user types next lands in another field.
// A double click comes here too (QWidget's mouseDoubleClickEvent) and goes
// on as a double click.
void CLineEdit::mousePressEvent(QMouseEvent* event) {
  if (passing || lineEdit->geometry().contains(event->pos())) {
    return;  // left by the inner edit (passed on, or pressed on it): it stops here, as before
  }
  if (!lineEdit->isEnabled() || !lineEdit->isVisibleTo(this)) {
    CRoundRadiusWnd::mousePressEvent(event);
    return;
  }
  if ((lineEdit->focusPolicy() & Qt::ClickFocus) != 0) {
    lineEdit->setFocus(Qt::MouseFocusReason);
  }
  pressPassed = true;
  PassToEdit(event);
  event->accept();
}

void CLineEdit::mouseMoveEvent(QMouseEvent* event) {
  if (passing) {
    return;
  }
  if (pressPassed && event->buttons() != Qt::NoButton) {
    PassToEdit(event);
    event->accept();
    return;
  }
  CRoundRadiusWnd::mouseMoveEvent(event);
}

void CLineEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (passing) {
    return;
  }
  if (pressPassed) {
    PassToEdit(event);
    pressPassed = event->buttons() != Qt::NoButton;
  }
  CRoundRadiusWnd::mouseReleaseEvent(event);
}

void CLineEdit::PassToEdit(QMouseEvent* event) {
  const QPoint at(event->pos().x() - lineEdit->x(), lineEdit->height() / 2);
  const QPoint global = lineEdit->mapToGlobal(at);
  QMouseEvent passed(event->type(), at, lineEdit->window()->mapFromGlobal(global), global, event->button(),
                     event->buttons(), event->modifiers(), event->source());
  passed.setTimestamp(event->timestamp());
  passing = true;
  QApplication::sendEvent(lineEdit, &passed);
  passing = false;
}
