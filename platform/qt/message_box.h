#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace platform {

// A modal message box with one OK button and no icon; an empty title shows
// the application's name.
void MessageBox(QWidget* parent, const QString& text, const QString& title = {});

// Tests answer message boxes with a hook instead of a modal box; returns the
// previous hook. An empty hook restores real boxes.
using MessageBoxHook = std::function<void(const QString& text, const QString& title)>;
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

// Routes platform::MsgBox (used by layers without Qt) to real message boxes.
void installQtMsgBoxHandler();

} // namespace platform
