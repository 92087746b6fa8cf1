/*
 * Wraps QSettings: the default store uses the application's native settings location, the path
 * form an INI file at that path, and each method forwards to it.
 */
#include "platform/qt/settings_store.h"

#include <QSettings>

namespace platform {

SettingsStore::SettingsStore()
    : m_settings(std::make_unique<QSettings>())
{
}

SettingsStore::SettingsStore(const QString& path)
    : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
{
}

SettingsStore::~SettingsStore() = default;

QVariant SettingsStore::value(const QString& key, const QVariant& fallback) const
{
    return m_settings->value(key, fallback);
}

void SettingsStore::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
}

void SettingsStore::remove(const QString& key)
{
    m_settings->remove(key);
}

bool SettingsStore::contains(const QString& key) const
{
    return m_settings->contains(key);
}

// QSettings may write lazily; sync forces the write, and false means its status reports an access
// or format error.
bool SettingsStore::sync()
{
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString SettingsStore::fileName() const
{
    return m_settings->fileName();
}

} // namespace platform
