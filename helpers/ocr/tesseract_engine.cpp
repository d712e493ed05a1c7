#include "helpers/ocr/tesseract_engine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "common/files.h"
#include "common/text.h"
#include "common/utf8.h"
#include "helpers/ocr/exif_orientation.h"
#include "helpers/ocr/picture_limits.h"

namespace pelorin::ocr {
namespace {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Turns the stored pixels upright for EXIF orientations 2 to 8.
PixPtr upright(PixPtr pix, int orientation) {
  auto rotated = [&](int quarter_turns_clockwise) { return PixPtr(pixRotateOrth(pix.get(), quarter_turns_clockwise)); };
  switch (orientation) {
    case 2: return PixPtr(pixFlipLR(nullptr, pix.get()));
    case 3: return rotated(2);
    case 4: return PixPtr(pixFlipTB(nullptr, pix.get()));
    case 5: {  // transposed
      PixPtr turned = rotated(1);
      return turned ? PixPtr(pixFlipLR(nullptr, turned.get())) : nullptr;
    }
    case 6: return rotated(1);
    case 7: {  // transposed across the other diagonal
      PixPtr turned = rotated(1);
      return turned ? PixPtr(pixFlipTB(nullptr, turned.get())) : nullptr;
    }
    case 8: return rotated(3);
    default: return pix;
  }
}

// The picture's size from its header alone. Leptonica reads a GIF's header by
// decoding the whole file, so a GIF's descriptors are read here instead. (It
// decodes a BMP for its header too, but a BMP it reads holds every pixel
// uncompressed, so the file's size limit bounds that.)
std::optional<PictureSize> header_size(const std::string& file) {
  if (auto gif = gif_size(file)) return gif;
  l_int32 format = 0, width = 0, height = 0, bits_per_sample = 0, samples_per_pixel = 0, colour_mapped = 0;
  if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(file.data()), file.size(), &format, &width, &height,
                       &bits_per_sample, &samples_per_pixel, &colour_mapped) != 0 ||
      width <= 0 || height <= 0) {
    return std::nullopt;
  }
  auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  return PictureSize{w, h, w * h};
}

}  // namespace

std::expected<std::vector<Piece>, EngineFailure> TesseractEngine::recognize(const std::string& path) {
  setMsgSeverity(L_SEVERITY_NONE);
  const auto unopenable = std::unexpected(EngineFailure{EngineFailure::Kind::unopenable, {}});
  auto bytes = files::read_regular_file(path, kMaxPictureBytes);
  if (!bytes) return unopenable;
  auto size = header_size(*bytes);
  if (!size || !picture_allowed(*size)) return unopenable;
  PixPtr pix(pixReadMem(reinterpret_cast<const l_uint8*>(bytes->data()), bytes->size()));
  if (!pix) return unopenable;
  pix = upright(std::move(pix), exif_orientation(*bytes));
  if (!pix) return unopenable;

  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    return std::unexpected(EngineFailure{EngineFailure::Kind::failed, "the English recognition data could not be loaded"});
  }
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(pix.get());
  if (api.Recognize(nullptr) != 0) {
    return std::unexpected(EngineFailure{EngineFailure::Kind::failed, "the recognition engine stopped with an error"});
  }
  const double width = pixGetWidth(pix.get());
  const double height = pixGetHeight(pix.get());
  std::vector<Piece> pieces;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || width <= 0 || height <= 0) return pieces;
  constexpr auto kLevel = tesseract::RIL_TEXTLINE;
  do {
    if (it->Empty(kLevel)) continue;
    std::unique_ptr<char[]> text(it->GetUTF8Text(kLevel));
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(kLevel, &left, &top, &right, &bottom)) continue;
    Piece piece;
    // Pixel rows count down from the top; boxes count up from the bottom.
    piece.box = {left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height};
    // A line ends in its line break; only blanks are taken from its start.
    std::string_view line = text ? text.get() : "";
    piece.text = utf8::decode_lossy(pelorin::text::trim_start(pelorin::text::trim_end(line), pelorin::text::kBlanks));
    pieces.push_back(std::move(piece));
  } while (it->Next(kLevel));
  return pieces;
}

}  // namespace pelorin::ocr
