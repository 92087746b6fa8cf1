/*
 * Installs a resource lookup that reads type TYPE and ID as the file root/TYPE/ID through QFile,
 * with both parts used as given.
 */
#include "platform/qt/resource_store_qt.h"

#include "platform/resources.h"

#include <QFile>

namespace platform {

void installQtResourceStore(const QString& root)
{
    setResourceStore([root](const std::string& id, const std::string& type) -> std::optional<std::vector<uint8_t>> {
        QFile file(root + '/' + QString::fromStdString(type) + '/' + QString::fromStdString(id));
        // Any file that cannot be opened answers as no resource.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    });
}

} // namespace platform
