#pragma once

/* Wuffs' PNG decoder, when the benchmark was built with it
 * (NORVEL_HAVE_WUFFS): decodes a whole file held in memory and returns the
 * bytes of pixels made, 0 on failure. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t norvel_wuffs_decode_png(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
