/*
 * Checks where platform::SkinH_AttachEx finds a skin. The fixture moves into a fresh temporary
 * folder and works out the installed path for a name no real skin uses. Afterwards it deletes that
 * installed copy, returns to the previous folder and clears the application's style sheet. One
 * test pins the installed path to share beside the executable's folder. The other shows a return
 * of 0 and no sheet while no copy exists, then the installed copy's sheet, then the current
 * folder's copy winning once both exist.
 */
#include "platform/qt/window.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

void writeFile(const QString& path, const QByteArray& text)
{
    // Creates the parent folders first, since the installed copy's share folder may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An ASSERT in a void helper only leaves the helper, so the calling test carries on after a
    // failed open.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Runs in a fresh current folder and puts the previous one and the style
// sheet back afterwards.
class SkinLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        installed = QDir::cleanPath(platform::installedSkinPath(skinName));
    }
    void TearDown() override
    {
        // The installed copy lies outside the temporary folder, so without this it would outlive
        // the test.
        QFile::remove(installed);
        QDir::setCurrent(previous);
        qApp->setStyleSheet(QString());
    }

    // A name no real skin has, so the test never touches an installed one.
    const QString skinName = QStringLiteral("skin-lookup-test.vel");
    QTemporaryDir work;
    QString previous;
    QString installed;
};

TEST_F(SkinLookup, TheInstalledSkinLiesInShareBesideBin)
{
    const QDir bin(QCoreApplication::applicationDirPath());
    EXPECT_EQ(installed, QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("../share/norvel-seal/")) + "/" + skinName));
}

TEST_F(SkinLookup, CurrentFolderFirstThenInstalledCopyThenNothing)
{
    const QByteArray skinName8 = skinName.toLocal8Bit();

    EXPECT_EQ(platform::SkinH_AttachEx(skinName8.constData(), ""), 0);
    // This relies on the previous test's TearDown having cleared the sheet.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());

    writeFile(installed, "QLabel { color: #010203; }");
    EXPECT_EQ(platform::SkinH_AttachEx(skinName8.constData(), ""), 1);
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QLabel { color: #010203; }"));

    writeFile(QDir(work.path()).filePath(skinName), "QLabel { color: #040506; }");
    EXPECT_EQ(platform::SkinH_AttachEx(skinName8.constData(), ""), 1);
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QLabel { color: #040506; }"));
}

} // namespace
