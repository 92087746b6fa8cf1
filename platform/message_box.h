#pragma once

// A modal message box with one OK button and no icon, for every layer. The
// window toolkit installs the handler that shows it (platform/qt/message_box.h);
// without one the text goes to standard error, and tests install a recorder.

#include <functional>
#include <string>

namespace platform {

// Names the window a box belongs to without naming the toolkit, as a window
// handle does; null leaves the choice to the toolkit.
struct OpaqueWindow;
using WindowHandle = OpaqueWindow*;

// Shows `text` (UTF-8); an empty title means the application's own.
void MessageBox(WindowHandle owner, const std::string& text, const std::string& title = {});

using MessageBoxHandler =
    std::function<void(WindowHandle owner, const std::string& text, const std::string& title)>;

// Replaces the handler and returns the previous one.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

} // namespace platform
