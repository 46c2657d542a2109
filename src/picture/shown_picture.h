// The pictures of a raw image or a BMP member as a viewer shows them, as images ready to be
// coded as PNG files: the same palette and indices that `picture` maps an edited file back to.
#pragma once

#include "common/buffer.h"
#include "image/picture_layout.h"
#include "picture/picture_slot.h"
#include "picture/png_writer.h"

namespace torvex {

// A raw picture as torvex's BMP of it shows it without -A or -R: the raw palette and
// indices, the top row first; pixels past the end of the data have the index 255, as torvex
// gives them. False when its memory cannot be had.
bool rawPictureImage(ByteView data, const RawPictureLayout& layout, PngImage& image);

// A member whose rows can be replaced in place: 8 bits or fewer as its palette and indices,
// more as RGB. False when its memory cannot be had.
bool memberImage(ByteView data, const PictureSlot& slot, PngImage& image);

// Any member, as the BMP reader of edited pictures decodes it (run-length coded, top-down).
// False when it cannot be decoded or its memory cannot be had.
bool decodedMemberImage(ByteView data, const BmpMemberLayout& member, PngImage& image);

}  // namespace torvex
