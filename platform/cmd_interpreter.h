#pragma once

// The two folder commands the window hands to cmd.exe, carried out here
// so that no shell ever sees a command line.

#include <string>
#include <vector>

namespace platform {

struct CmdResult {
    int exitCode = 0;
    std::string message; // one line on failure, empty on success
};

// `args` are the arguments after "cmd.exe", already split. Known commands,
// with drive-letter paths mapped through toHostPath:
//   /c mkdir DIR              creates DIR and its parents
//   /c del /s /f /q DIR\*.*   deletes every file under DIR and its
//                             subfolders, read-only ones too; removes no
//                             folder and follows no symbolic link
// Words and switches match without regard to case. Anything else is
// refused with exit code 1.
CmdResult runCmdExe(const std::vector<std::string>& args);

} // namespace platform
