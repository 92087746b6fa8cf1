/*
 * Stores the client options that carry from load to load, clears the chunk state each load starts
 * without, and packs the header fields into the geometry that the decoding helpers take.
 */
#include "png/load_png.h"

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
    // BitsPerPixel uses a non-zero override in place of the header depth, so each load starts from
    // the header's depth.
    m_DepthOverride = 0;
    m_ImageData.assign(1, 0);
    m_ImageDataLength = 0;
}

ImageGeometry LoadPNG::Geometry() const
{
    return {m_Width, m_Height, m_Bitdepht, m_ColorType, m_DepthOverride};
}

} // namespace png
