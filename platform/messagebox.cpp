/*
 * Shows boxes without an owner window through one static handler when it is set, and otherwise
 * prints them to standard error as "title: text".
 */
#include "messagebox.h"

#include <cstdio>
#include <utility>

namespace platform {

namespace {
MsgBoxHandler& handler()
{
    static MsgBoxHandler h;
    return h;
}
} // namespace

void MsgBox(const std::string& text, const std::string& title)
{
    if (handler()) {
        handler()(text, title);
        return;
    }
    std::fprintf(stderr, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", text.c_str());
}

MsgBoxHandler setMsgBoxHandler(MsgBoxHandler h)
{
    // std::exchange returns the previous handler, which is empty if none was set.
    return std::exchange(handler(), std::move(h));
}

} // namespace platform
