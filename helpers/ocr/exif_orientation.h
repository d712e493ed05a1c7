// The EXIF orientation of an image file (JPEG APP1 "Exif", PNG eXIf chunk, or a
// TIFF file's own first directory), read from the file's bytes.
#pragma once

#include <string_view>

namespace pelorin::ocr {

// The orientation tag (274) of the first image directory, 1 to 8; 1 (upright)
// when the file carries none, the value is out of range or the data is damaged.
// Never reads outside `file`.
int exif_orientation(std::string_view file);

// The orientation tag from a TIFF structure ("II*\0" or "MM\0*" and its first
// directory), as above.
int tiff_orientation(std::string_view tiff);

}  // namespace pelorin::ocr
