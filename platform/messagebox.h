#pragma once

// A modal message box as the layers without a window toolkit see it.
// The window installs a handler that shows a real box; without one the text
// goes to standard error, and tests install a recorder.

#include <functional>
#include <string>

namespace platform {

// Shows `text` with an OK button; an empty title means the application's own.
void MsgBox(const std::string& text, const std::string& title = {});

using MsgBoxHandler = std::function<void(const std::string& text, const std::string& title)>;

// Replaces the handler and returns the previous one.
MsgBoxHandler setMsgBoxHandler(MsgBoxHandler handler);

} // namespace platform
