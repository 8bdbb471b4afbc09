// Text between the SDK, which speaks UTF-8 in std::string, and Qt's QString.
#pragma once

#include <QString>

#include <string>

inline std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The whole string, an embedded NUL included.
inline QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.c_str(), static_cast<int>(text.size()));
}
