#include "png/load_png.h"

#include "png/errors.h"

namespace png {

void LoadPNG::SetOwnBkgndColor(bool OwnBkgndOn, Colour BackColor)
{
    m_OwnBackground = OwnBkgndOn;
    m_OwnBackColor = BackColor;
}

void LoadPNG::SetToBkgrnd(bool SetToBG, int32_t x, int32_t y)
{
    m_SetToBackground = SetToBG;
    m_DrawX = x;
    m_DrawY = y;
}

void LoadPNG::BeginLoad()
{
    m_HasBKGDChunk = false;
    m_HaveTransparence = false;
    m_DepthOverride = 0;
    m_ImageData.assign(1, 0);
    m_ImageDataLength = 0;
}

ImageGeometry LoadPNG::Geometry() const
{
    return {m_Width, m_Height, m_Bitdepht, m_ColorType, m_DepthOverride};
}

int32_t LoadPNG::OpenPNG(const std::string& filename)
{
    BeginLoad();
    // FIXME: the chunk reader and the decode driver come next; until then a
    // load stops here instead of pretending to have read the file.
    throw DecoderError("reading PNG files is not built yet: " + filename);
}

int32_t LoadPNG::OpenPNGfromRes(const ResourceKey& ID, const ResourceKey& ResTyp)
{
    (void)ID;
    (void)ResTyp;
    BeginLoad();
    // FIXME: needs the resource store, the chunk reader and the decode driver.
    throw DecoderError("reading PNG resources is not built yet");
}

} // namespace png
