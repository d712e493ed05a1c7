// TextEngine backed by Tesseract (LSTM, English) with Leptonica decoding the
// image; the EXIF orientation is applied before recognition.
#pragma once

#include "helpers/ocr/ocr_program.h"

namespace pelorin::ocr {

class TesseractEngine : public TextEngine {
 public:
  std::expected<std::vector<Piece>, EngineFailure> recognize(const std::string& path) override;
};

}  // namespace pelorin::ocr
