/* Wuffs' PNG decoder as a column of the decode benchmark: compiled only
 * when its single-file release is found beside the test data, never part of
 * a program or a test. */

#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__CRC32
#define WUFFS_CONFIG__MODULE__ADLER32
#define WUFFS_CONFIG__MODULE__DEFLATE
#define WUFFS_CONFIG__MODULE__ZLIB
#define WUFFS_CONFIG__MODULE__PNG
#include NORVEL_WUFFS_SOURCE

#include "wuffs_peer.h"

#include <stdlib.h>

/* Decodes to 4-byte blue-green-red-alpha pixels, as the picture box holds
 * them; checksums are not verified, as OpenPNG does not verify them. */
size_t norvel_wuffs_decode_png(const uint8_t* data, size_t size)
{
    wuffs_png__decoder* dec = wuffs_png__decoder__alloc();
    if (!dec)
        return 0;
    wuffs_png__decoder__set_quirk(dec, WUFFS_BASE__QUIRK_IGNORE_CHECKSUM, 1);
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)data, size, true);
    wuffs_base__image_config ic;
    size_t result = 0;
    uint8_t* pixels = NULL;
    uint8_t* work = NULL;
    if (wuffs_png__decoder__decode_image_config(dec, &ic, &src).repr != NULL)
        goto done;
    const uint32_t w = wuffs_base__pixel_config__width(&ic.pixcfg);
    const uint32_t h = wuffs_base__pixel_config__height(&ic.pixcfg);
    wuffs_base__pixel_config__set(&ic.pixcfg, WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, w, h);
    const size_t bytes = (size_t)w * h * 4;
    const size_t workLen = (size_t)wuffs_png__decoder__workbuf_len(dec).max_incl;
    pixels = (uint8_t*)malloc(bytes ? bytes : 1);
    work = (uint8_t*)malloc(workLen ? workLen : 1);
    if (!pixels || !work)
        goto done;
    wuffs_base__pixel_buffer pb;
    if (wuffs_base__pixel_buffer__set_from_slice(&pb, &ic.pixcfg, wuffs_base__make_slice_u8(pixels, bytes)).repr)
        goto done;
    if (wuffs_png__decoder__decode_frame(dec, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                         wuffs_base__make_slice_u8(work, workLen), NULL)
            .repr != NULL)
        goto done;
    result = bytes;
done:
    free(work);
    free(pixels);
    free(dec);
    return result;
}
