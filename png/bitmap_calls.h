#pragma once

// Calls into the bitmap routines with their failures turned into the
// decoder's own errors, so a load raises only DecoderError.

#include "bitmap/cbitmap.h"
#include "platform/picture_box.h"
#include "png/errors.h"

#include <utility>

namespace png {

template<class F>
decltype(auto) callBitmap(F&& f)
{
    try {
        return std::forward<F>(f)();
    } catch (const cbitmap::RangeError& e) {
        throw RangeError(e.what());
    } catch (const cbitmap::OverflowError& e) {
        throw OverflowError(e.what());
    } catch (const platform::ObjectError& e) {
        throw DecoderError(e.what());
    }
}

} // namespace png
