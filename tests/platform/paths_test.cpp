/*
 * Tests mapping Windows-form paths to host paths and back. D: maps to NORVEL_DRIVE_D, or to HOME
 * when that is unset, and Z: maps to the host root. Every other drive, relative or empty path, and
 * any ".." that climbs above a drive root is refused with PathError. toWindowsPath names a host
 * path through D: when it lies under D's root and through Z: otherwise, and resolveUserPath
 * accepts both forms. ScopedEnv gives each test its own environment and restores the old one
 * afterwards.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // An old value is saved before it is overwritten; a null `value` unsets the variable for the
    // test.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the old value, or unsets the variable if it had none.
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every use passes a literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

struct HostCase {
    const char* windowsPath;
    const char* host; // nullptr: refused
};

TEST(Paths, WindowsFormMapsToHost)
{
    ScopedEnv d("NORVEL_DRIVE_D", "/srv/dd");
    // ".." and "." are resolved by text, and doubled separators collapse. D:\a\..\b becomes
    // /srv/dd/b, while D:\a\..\..\etc climbs above D's root and is refused.
    const HostCase cases[] = {
        {"D:\\norvelImage", "/srv/dd/norvelImage"},
        {"D:\\norvelImage\\test.png", "/srv/dd/norvelImage/test.png"},
        {"d:/norvelImage/1.jpg", "/srv/dd/norvelImage/1.jpg"},
        {"D:\\", "/srv/dd"},
        {"D:", "/srv/dd"},
        {"Z:\\tmp\\a b.jpg", "/tmp/a b.jpg"},
        {"Z:\\", "/"},
        {"D:\\a\\..\\b", "/srv/dd/b"},
        {"D:\\a\\.\\b\\\\c", "/srv/dd/a/b/c"},
        {"D:\\..", nullptr},
        {"D:\\a\\..\\..\\etc", nullptr},
        {"Z:\\..\\etc", nullptr},
        {"C:\\seal.png", nullptr},
        {"relative\\x.png", nullptr},
        {"", nullptr},
        {"1:\\x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowsPath);
        if (c.host)
            EXPECT_EQ(platform::toHostPath(c.windowsPath).string(), c.host);
        else
            EXPECT_THROW(platform::toHostPath(c.windowsPath), platform::PathError);
    }
}

TEST(Paths, DriveDFallsBackToHome)
{
    // With NORVEL_DRIVE_D unset, D: falls back to HOME both ways.
    ScopedEnv d("NORVEL_DRIVE_D", nullptr);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(platform::toHostPath("D:\\norvelImage").string(), "/home/someone/norvelImage");
    EXPECT_EQ(platform::toWindowsPath("/home/someone/scan/p1.jpg"), "D:\\scan\\p1.jpg");
}

TEST(Paths, HostPathNamedThroughLongestDrive)
{
    ScopedEnv d("NORVEL_DRIVE_D", "/srv/dd");
    EXPECT_EQ(platform::toWindowsPath("/srv/dd/scan/a.jpg"), "D:\\scan\\a.jpg");
    EXPECT_EQ(platform::toWindowsPath("/srv/dd"), "D:\\");
    // "/srv/ddx" only shares characters with "/srv/dd" and is not inside it, so it is named
    // through Z:.
    EXPECT_EQ(platform::toWindowsPath("/srv/ddx/a.jpg"), "Z:\\srv\\ddx\\a.jpg");
    // Host paths are normalised too: "x/.." drops out.
    EXPECT_EQ(platform::toWindowsPath("/tmp/x/../y.png"), "Z:\\tmp\\y.png");
    EXPECT_EQ(platform::toWindowsPath("/"), "Z:\\");
}

TEST(Paths, RoundTrip)
{
    ScopedEnv d("NORVEL_DRIVE_D", "/srv/dd");
    // Covers a path under D, a path only Z reaches, and D's root itself.
    for (const char* host : {"/srv/dd/norvelImage/test-0.png", "/usr/share/a.jpg", "/srv/dd"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(platform::toHostPath(platform::toWindowsPath(host)).string(), host);
    }
}

TEST(Paths, UserPathsAcceptBothForms)
{
    ScopedEnv d("NORVEL_DRIVE_D", "/srv/dd");
    EXPECT_EQ(platform::resolveUserPath("D:\\x.png").string(), "/srv/dd/x.png");
    EXPECT_EQ(platform::resolveUserPath("/tmp/x.png").string(), "/tmp/x.png");
    // A relative path is returned as it is, not resolved.
    EXPECT_EQ(platform::resolveUserPath("x.png").string(), "x.png");
    EXPECT_THROW(platform::resolveUserPath("D:\\..\\x.png"), platform::PathError);
}

} // namespace
