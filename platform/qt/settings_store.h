#pragma once

// Where a program keeps its settings between runs: the user's own settings
// for the program, or a file of its own (tests, a portable setup).

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace platform {

class SettingsStore {
public:
    // The user's settings for the application (its organisation and name
    // as QCoreApplication has them), where the desktop keeps such settings.
    SettingsStore();
    // The settings in the INI file `path`.
    explicit SettingsStore(const QString& path);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;
    // Writes what was set; false when the store cannot be written.
    bool sync();
    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace platform
