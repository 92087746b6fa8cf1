/*
 * Sends message boxes to one process-wide handler kept in a function-local static; with no handler
 * set, each box is printed to standard error instead.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <utility>

namespace platform {

namespace {

MessageBoxHandler& handler()
{
    static MessageBoxHandler h;
    return h;
}

} // namespace

void MessageBox(WindowHandle owner, const std::string& text, const std::string& title)
{
    if (handler()) {
        handler()(owner, text, title);
        return;
    }
    // An empty title also drops the ": " separator, so only the text is printed.
    std::fprintf(stderr, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", text.c_str());
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler h)
{
    return std::exchange(handler(), std::move(h));
}

} // namespace platform
