/*
 * Hands a local folder to the desktop as a file URL.
 */
#include "platform/qt/open_folder.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

bool openFolder(const QString& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace platform
