#pragma once

// platform::MessageBox shown as a Qt dialog.

#include "platform/message_box.h"

class QWidget;

namespace platform {

WindowHandle windowHandle(QWidget* window);

// From here on boxes are modal QMessageBoxes over their owner, or over the
// active window when they name none.
void installQtMessageBox();

} // namespace platform
