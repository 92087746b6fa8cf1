#pragma once

#include <QString>

namespace platform {

// Answers resource lookups from Qt's resource system: the resource ID of
// type TYPE is the file ":/resources/TYPE/ID" (numbers in decimal). Programs
// and tests compile their resources in under that prefix.
void installQtResourceStore(const QString& root = QStringLiteral(":/resources"));

} // namespace platform
