// The text recognition program: command line, reading order, output line and
// exit status, over an injected recognition engine.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "helpers/ocr/reading_order.h"

namespace pelorin::ocr {

struct EngineFailure {
  enum class Kind { unopenable, failed } kind;
  std::string message;  // for `failed`: why the recognition failed
};

class TextEngine {
 public:
  virtual ~TextEngine() = default;
  // The recognised pieces of the image at `path`, upright as its EXIF
  // orientation says, in the engine's order; texts are valid UTF-8.
  virtual std::expected<std::vector<Piece>, EngineFailure> recognize(const std::string& path) = 0;
};

struct OcrResult {
  int status;
  std::string line;  // the JSON object to print, without its newline
};

// `args` are the arguments after the program name.
OcrResult run_ocr(const std::vector<std::string>& args, TextEngine& engine);

}  // namespace pelorin::ocr
