/*
 * Turns the GUI's arguments into a CommandLine. --seal or -s takes the next argument and --seal=
 * takes its own tail; a later seal option replaces an earlier one. "--" ends option parsing, any
 * other argument starting with '-' is an error that returns at once with what was read so far, and
 * everything else is a document.
 */
#include "stampgui/command_line.h"

namespace stampgui {

const char* const kUsage = "usage: norvel-stamp-gui [--seal SEAL.png] [DOCUMENT.pdf... | PAGE.jpg...]\n"
                           "Opens the window for sealing PDF documents and page pictures with the documents,\n"
                           "pictures and the seal given; pictures named together are one batch.\n"
                           "  -s, --seal FILE  the seal, a PNG with transparency\n"
                           "  -h, --help       show this help\n"
                           "  -V, --version    show the version\n";

CommandLine parseCommandLine(const QStringList& args)
{
    CommandLine c;
    bool options = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && (a == QLatin1String("--seal") || a == QLatin1String("-s"))) {
            // A trailing --seal with no value is an error rather than an empty seal.
            if (i + 1 >= args.size()) {
                c.error = a + " needs a value";
                return c;
            }
            c.seal = args[++i];
        } else if (options && a.startsWith(QLatin1String("--seal="))) {
            // mid(7) skips "--seal=", so "--seal=" alone gives an empty seal.
            c.seal = a.mid(7);
        } else if (options && a.startsWith('-') && a.size() > 1) {
            // Qt's own options (-platform, -style...) are taken by
            // QApplication before this sees the arguments.
            c.error = "unknown option " + a;
            return c;
        } else {
            // A lone "-" and any argument after "--", dashes included, is taken as a document.
            c.documents << a;
        }
    }
    return c;
}

} // namespace stampgui
