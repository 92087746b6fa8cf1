#pragma once

// For comparing the decoder's two ways of drawing a picture: the switch
// between them, what a load leaves that a client or a later load can see,
// and the message boxes it shows, counted instead of shown.

#include "bitmap/cbitmap.h"
#include "platform/message_box.h"
#include "platform/qt/picture_box_qt.h"
#include "png/load_png.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace png {

class RowByRowTestAccess {
public:
    // 1: rows drawn as they are inflated wherever the image allows it; -1: never.
    static void route(LoadPNG& p, int32_t mode) { p.m_RowByRow = mode; }
    static int32_t taken(const LoadPNG& p) { return p.m_RowByRowLoads; }
    static std::vector<int64_t> state(const LoadPNG& p)
    {
        return {p.m_Width,      p.m_Height,         p.m_Bitdepht,      p.m_ColorType,   p.m_ErrorNumber,
                p.m_HaveAlpha,  p.m_DepthOverride,  p.m_ColorsUsed,    p.m_RowsRedFirst, p.m_ImageDataLength,
                p.m_HaveTransparence, static_cast<int64_t>(p.m_ImageData.size())};
    }
};

} // namespace png

namespace testing_png {

// Message boxes are counted, not shown, while one of these lives.
class CountMessages {
public:
    CountMessages()
    {
        m_previous = platform::setMessageBoxHandler(
            [](platform::WindowHandle, const std::string&, const std::string&) { ++counter(); });
    }
    ~CountMessages() { platform::setMessageBoxHandler(std::move(m_previous)); }
    CountMessages(const CountMessages&) = delete;
    CountMessages& operator=(const CountMessages&) = delete;

    // Every message box counted so far.
    static int count() { return counter(); }

private:
    static int& counter()
    {
        static int shown = 0;
        return shown;
    }
    platform::MessageBoxHandler m_previous;
};

// A snapshot's pixels and its width; empty for none.
inline std::vector<uint32_t> pixelsOf(const platform::Snapshot& s)
{
    if (!s)
        return {};
    std::vector<uint32_t> out(s->pixels.begin(), s->pixels.end());
    out.push_back(static_cast<uint32_t>(s->width));
    return out;
}

// The bitmap routines' descriptions and colour tables, byte for byte.
inline std::vector<uint8_t> bitmapTables()
{
    std::vector<uint8_t> out;
    auto add = [&](const auto& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), p, p + sizeof v);
    };
    add(cbitmap::Info24);
    add(cbitmap::Info32);
    add(cbitmap::Info256);
    add(cbitmap::Info16);
    add(cbitmap::MonoInfo);
    return out;
}

} // namespace testing_png
