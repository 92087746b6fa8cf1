#pragma once

// norvel-stamp-gui [--seal SEAL.png] [FILE...]: what to open at start.

#include <QString>
#include <QStringList>

namespace stampgui {

struct CommandLine {
    QString seal;
    QStringList documents;
    QString error; // not empty: the arguments cannot be read
};

// Reads the arguments after the program name.
CommandLine parseCommandLine(const QStringList& args);

extern const char* const kUsage;

} // namespace stampgui
