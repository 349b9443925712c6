#pragma once
// The pages name their texts as std::string; the tests compare them with Qt's.
#include <QString>
#include <QTest>
#include <string>

inline bool operator==(const std::string& a, const QString& b) { return QString::fromStdString(a) == b; }

namespace QTest {
inline char* toString(const std::string& text) { return qstrdup(text.c_str()); }
}  // namespace QTest
