#pragma once

// Shows a folder in the desktop's file manager.

#include <QString>

namespace platform {

// False when the desktop has nothing to show it with.
bool openFolder(const QString& folder);

} // namespace platform
