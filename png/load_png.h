#pragma once

// LoadPNG: loads a PNG from a file or a program resource, decodes it and
// draws it into a picture box, blended over a background when asked.

#include "platform/resources.h"
#include "png/composite.h"
#include "png/host_picture.h"
#include "png/inflate.h"
#include "png/unfilter.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace png {

// A resource identifier or type: a number or a name.
using ResourceKey = platform::ResourceKey;

class LoadPNG {
public:
    // Load, decode and draw. Both return 0; ErrorNumber tells how a load
    // stopped early. Malformed data raises DecoderError, an image that needs
    // more memory than MemoryLimit() (memory_budget.h) OutOfMemoryError; a
    // missing resource raises platform::ResourceError.
    int32_t OpenPNG(const std::string& filename);
    int32_t OpenPNGfromRes(const ResourceKey& ID, const ResourceKey& ResTyp);

    int32_t Width() const { return m_Width; }
    int32_t Height() const { return m_Height; }
    int32_t Bitdepht() const { return m_Bitdepht; }
    int32_t ColorType() const { return m_ColorType; }
    int32_t Compression() const { return m_Compression; }
    int32_t Filter() const { return m_Filter; }
    int32_t Interlacing() const { return m_Interlacing; }
    // 1: no PNG signature; 3: a chunk runs past the end; 4: no image data.
    // Kept until a later load fails differently.
    int32_t ErrorNumber() const { return m_ErrorNumber; }
    bool HaveAlpha() const { return m_HaveAlpha; }
    bool HaveTransparence() const { return m_HaveTransparence; }
    void SetTrans(bool vNewValue) { m_SetTrans = vNewValue; }
    void SetAlpha(bool vNewValue) { m_SetAlpha = vNewValue; }
    bool HasBKGDChunk() const { return m_HasBKGDChunk; }
    Colour BkgdColor() const { return m_BkgdColor; }
    // Keyword, NUL, text, NUL for every text chunk read by this instance,
    // in UTF-8. Copies: a later load does not change what was returned.
    std::string Text() const { return m_Text; }
    std::string zText() const { return m_zText; }
    // "dd.mm.yyyy hh:mm:ss" of the last tIME chunk.
    std::string ModiTime() const { return m_ModiTime; }
    double gama() const { return m_GammaValue / 100000.0; }
    void BackgroundPicture(PictureRef vNewValue) { m_BackgroundPicture = std::move(vNewValue); }
    // A non-zero BackColor is used as the background whatever OwnBkgndOn says.
    void SetOwnBkgndColor(bool OwnBkgndOn, Colour BackColor);
    void PicBox(PictureBoxRef NewPicBox) { m_PicBox = std::move(NewPicBox); }
    // SetToBG true keeps the picture box's size; x, y place the image in it.
    void SetToBkgrnd(bool SetToBG, int32_t x, int32_t y);

private:
    enum class Source { File, Resource };

    // Resets what every load starts without.
    void BeginLoad();
    // The chunk loop over a whole source; true when the image is to be
    // decoded, which the caller does once it has let the source go.
    // With `owner`, the array that holds `source`, the image data is
    // gathered inside that array, which the image data takes over.
    bool ReadChunks(std::span<const uint8_t> source, Source kind, ByteArray* owner = nullptr);
    void ReadHeader(std::span<const uint8_t> data);
    void ReadBackgroundChunk();
    void ReadCompressedText(std::span<const uint8_t> data);
    void AppendImageData(std::span<const uint8_t> data);
    void DecodeImage();
    // The decode of common non-interlaced images with the rows drawn into
    // the box as they are inflated, no whole image held: taken when a
    // check of the stream finds that the whole decode succeeds. False, with
    // nothing changed, when it is not taken.
    bool DecodeRowByRow(std::span<const uint8_t> stream, int32_t expected);
    // The most the decode of the collected image data holds at once, from
    // `compressed` bytes of stream and `inflated` bytes of inflater output
    // to the picture drawn into the box.
    [[nodiscard]] int64_t PeakDecodeBytes(int64_t compressed, int64_t inflated) const;
    // The conversion of the unfiltered rows by colour type; returns the bits
    // per pixel the bitmap routines get.
    int32_t ConvertPixels(Buffer& buffer, bool& topDown);
    void Composite(Buffer& buffer);
    void DrawBitmap(Buffer& buffer, int32_t outputBits, bool topDown);
    ImageGeometry Geometry() const;
    int32_t Inflate(ByteArray& data, int32_t& expectedSize)
    {
        return m_Inflater.Inflate(data, expectedSize);
    }

    // Header fields; a load without a header keeps the previous ones.
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Bitdepht = 0;
    int32_t m_ColorType = 0;
    int32_t m_Compression = 0;
    int32_t m_Filter = 0;
    int32_t m_Interlacing = 0;

    // Chunk data of the loads.
    ByteArray m_ImageData;
    int32_t m_ImageDataLength = 0;
    // The image data is being gathered inside the source's own array.
    bool m_GatherInPlace = false;
    std::vector<uint8_t> m_Palette;
    std::vector<uint8_t> m_TransparencyData;
    bool m_HaveTransparence = false;
    std::vector<uint8_t> m_BackgroundData;
    bool m_HasBKGDChunk = false;
    Colour m_BkgdColor = 0;
    std::string m_Text;
    std::string m_zText;
    std::string m_ModiTime;
    int32_t m_GammaValue = 0;
    int32_t m_ErrorNumber = 0;
    // What the chunk loop holds while it runs: the source and the room
    // kept for its image data.
    int64_t m_SourceBytes = 0;

    // Decode state.
    bool m_HaveAlpha = false;
    int32_t m_DepthOverride = 0;
    int32_t m_ColorsUsed = 0;
    // RGB rows left red first by the conversion, for the drawing to exchange.
    bool m_RowsRedFirst = false;

    // Client settings, kept from load to load.
    bool m_SetTrans = false;
    bool m_SetAlpha = false;
    PictureRef m_BackgroundPicture;
    bool m_OwnBackground = false;
    Colour m_OwnBackColor = 0;
    PictureBoxRef m_PicBox;
    bool m_SetToBackground = false;
    int32_t m_DrawX = 0;
    int32_t m_DrawY = 0;

    // Keeps the fixed code tables for the life of the instance.
    Inflater m_Inflater;

    // When rows are drawn as they are inflated: 0 where it costs no time,
    // 1 wherever the image allows it, -1 never.
    int32_t m_RowByRow = 0;
    // Loads that drew their rows as they were inflated.
    int32_t m_RowByRowLoads = 0;

    friend class LoadPNGTestAccess;
    friend class RowByRowTestAccess;
};

} // namespace png
