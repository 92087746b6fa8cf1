#pragma once

// The host's picture objects as the decoder holds them: counted references
// that the drawing step will use. They carry nothing yet.

#include <memory>

namespace png {

// A picture drawn behind transparent pixels.
// FIXME: the compositing step adds what it reads of the picture.
class Picture {
public:
    virtual ~Picture() = default;
};

// The box that receives the decoded image.
// FIXME: the drawing step adds its size, scale and drawing surface.
class PictureBox {
public:
    virtual ~PictureBox() = default;
};

using PictureRef = std::shared_ptr<Picture>;
using PictureBoxRef = std::shared_ptr<PictureBox>;

} // namespace png
