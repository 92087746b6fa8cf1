#pragma once

// The host's picture objects as the decoder holds them: counted references
// to a picture box that receives the image and to a picture drawn behind
// transparent pixels. The interfaces live in the platform layer, which the
// bitmap routines share.

#include "platform/picture_box.h"

#include <memory>

namespace png {

using Picture = platform::Picture;
using PictureBox = platform::PictureBox;

using PictureRef = std::shared_ptr<Picture>;
using PictureBoxRef = std::shared_ptr<PictureBox>;

} // namespace png
