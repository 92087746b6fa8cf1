/*
 * Tests pngview's parts by calling them inside the test process: option parsing, the splitting of
 * text pairs, the save routine with its status and its two output streams, and the viewer window
 * opening files. The save helper puts --save with a fixed path in the system temporary folder in
 * front of the arguments. It removes that file first and reads back whatever runSave wrote, so the
 * runs share one path and must run one after another.
 */
#include "pngview/options.h"
#include "pngview/properties.h"
#include "pngview/viewer.h"
#include "pngview/viewer_window.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QtTest/QTest>
#include <QUrl>

#include <filesystem>
#include <sstream>

namespace {

const std::string kSuite = NORVEL_TESTDATA "/pngsuite/";

// First one of every option, then argument lists that each break one rule: no input, a colour not
// six hex digits, a position missing or with a bad second number, an unknown option, two inputs,
// and --save with no value.
TEST(PngviewOptions, CommandLine)
{
    const auto o = pngview::parseOptions(
        {"--save", "out.png", "--alpha", "--trans", "--color", "FF8000", "--bgpic", "bg.jpg", "--at", "10,-20", "in.png"});
    EXPECT_EQ(o.save, "out.png");
    EXPECT_TRUE(o.alpha);
    EXPECT_TRUE(o.trans);
    // FF8000 is stored with red in the low byte: 0xFF + 0x80 * 256 = 33023, and the zero blue
    // leaves the third byte empty.
    EXPECT_EQ(o.color, 255u + 256u * 128u);
    EXPECT_EQ(o.bgpic, "bg.jpg");
    EXPECT_EQ(o.x, 10);
    EXPECT_EQ(o.y, -20);
    EXPECT_EQ(o.file, "in.png");
    const std::vector<std::vector<std::string>> bad = {
        {"--save", "out.png"}, {"--color", "F80", "a.png"}, {"--at", "10", "a.png"}, {"--at", "1,x", "a.png"},
        {"--frobnicate", "a.png"}, {"a.png", "b.png"}, {"--save"},
    };
    for (const auto& args : bad)
        EXPECT_THROW(pngview::parseOptions(args), pngview::UsageError) << args[0];
}

TEST(PngviewOptions, TextPairs)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The length 17 must be given because the text holds NUL bytes, and a plain C string would
    // stop at the first. Keywords and values alternate, each ended by a NUL: 6 + 2 + 7 + 2 = 17.
    EXPECT_EQ(pngview::textPairs(std::string("Title\0A\0Author\0B\0", 17)), (Pairs{{"Title", "A"}, {"Author", "B"}}));
    EXPECT_TRUE(pngview::textPairs("").empty());
}

struct SaveRun {
    int status = 0;
    std::string out, err;
    bool written = false;
    QImage image;
};

SaveRun save(std::vector<std::string> args)
{
    const auto outPath = std::filesystem::temp_directory_path() / "pngview_test_out.png";
    // Removed first so that written reflects only this run, since a failing run must leave no
    // file.
    std::filesystem::remove(outPath);
    args.insert(args.begin(), {"--save", outPath.string()});
    std::ostringstream out;
    std::ostringstream err;
    SaveRun r;
    // runSave writes to the streams it is given, so properties and messages are captured here
    // instead of reaching the console.
    r.status = pngview::runSave(pngview::parseOptions(args), out, err);
    r.out = out.str();
    r.err = err.str();
    r.written = std::filesystem::exists(outPath);
    if (r.written)
        r.image = QImage(QString::fromStdString(outPath.string()));
    return r;
}

TEST(PngviewSave, Outcomes)
{
    const SaveRun drawn = save({kSuite + "ct1n0g04.png"});
    EXPECT_EQ(drawn.status, 0);
    EXPECT_TRUE(drawn.written);
    EXPECT_EQ(drawn.image.size(), QSize(32, 32));
    // ct1n0g04 is a 32 x 32 grey image at depth 4, and its properties come in this order, one per
    // line.
    EXPECT_NE(drawn.out.find("ErrorNumber: 0\nWidth: 32\nHeight: 32\nBitdepht: 4\nColorType: 0\n"), std::string::npos);
    EXPECT_NE(drawn.out.find("\nText: Title: PngSuite\n"), std::string::npos) << drawn.out;
    EXPECT_NE(drawn.out.find("\nHaveAlpha: False\n"), std::string::npos);

    // xc9n2c08 ends with status 2 and prints nothing on standard output, unlike the status 1
    // failure below, which still prints its ErrorNumber.
    const SaveRun raised = save({kSuite + "xc9n2c08.png"});
    EXPECT_EQ(raised.status, 2);
    EXPECT_FALSE(raised.written);
    EXPECT_TRUE(raised.out.empty());
    EXPECT_NE(raised.err.find("xc9n2c08.png"), std::string::npos);

    const SaveRun error = save({kSuite + "xs1n0g01.png"});
    EXPECT_EQ(error.status, 1) << "asked to save and unable to";
    EXPECT_FALSE(error.written);
    EXPECT_NE(error.out.find("ErrorNumber: 1\n"), std::string::npos);
    EXPECT_NE(error.err.find("xs1n0g01.png: no PNG signature"), std::string::npos) << error.err;
}

TEST(PngviewSave, BlendsOverAColourOrABackgroundPicture)
{
    // basn6a08: RGBA; its top-left pixel is fully transparent.
    const SaveRun plain = save({kSuite + "basn6a08.png"});
    const SaveRun blended = save({"--alpha", "--color", "00FF00", kSuite + "basn6a08.png"});
    ASSERT_TRUE(plain.written && blended.written);
    // Blending changes the transparent corner, and its colour without the alpha byte is exactly
    // the chosen green.
    EXPECT_NE(plain.image.pixel(0, 0), blended.image.pixel(0, 0));
    EXPECT_EQ(blended.image.pixel(0, 0) & 0xFFFFFFu, 0x00FF00u);

    const auto bg = std::filesystem::temp_directory_path() / "pngview_test_bg.png";
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save(QString::fromStdString(bg.string()));
    // The background is 40 x 40 and the image is placed at 4,6, so pixel (4,6) is the image's
    // transparent top-left and (2,2) lies outside the image. Both show red.
    const SaveRun over = save({"--alpha", "--bgpic", bg.string(), "--at", "4,6", kSuite + "basn6a08.png"});
    ASSERT_TRUE(over.written);
    EXPECT_EQ(over.image.size(), QSize(40, 40)) << "the background picture keeps its size";
    EXPECT_EQ(over.image.pixel(4, 6) & 0xFFFFFFu, 0xFF0000u) << "transparent: the picture shows";
    EXPECT_EQ(over.image.pixel(2, 2) & 0xFFFFFFu, 0xFF0000u) << "outside the image";
}

TEST(PngviewWindow, OpensByFileAndByDrop)
{
    pngview::Options options;
    pngview::ViewerWindow window(options);
    window.openFile(QString::fromStdString(kSuite + "basn2c08.png"));
    EXPECT_EQ(window.box().InnerWidth(), 32);
    EXPECT_TRUE(window.propertiesText().contains("ColorType: 2"));

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(kSuite + "s09n3p02.png"))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // QWidget::event is protected, but through QObject& the public virtual event is reachable and
    // still dispatches to the window's own handler.
    static_cast<QObject&>(window).event(&drop); // as the drag-and-drop machinery delivers it
    // s09n3p02 is 9 pixels wide, so the width changing from 32 to 9 shows the drop replaced the
    // first file.
    EXPECT_EQ(window.box().InnerWidth(), 9);
    EXPECT_TRUE(window.propertiesText().contains("ColorType: 3"));
}

} // namespace
