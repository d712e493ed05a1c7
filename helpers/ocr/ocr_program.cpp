#include "helpers/ocr/ocr_program.h"

#include <exception>
#include <new>

#include "common/json.h"

namespace pelorin::ocr {
namespace {

OcrResult failure(int status, std::string message) {
  return {status, json::dump(json::Json{{"error", std::move(message)}})};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

OcrResult run_ocr(const std::vector<std::string>& args, TextEngine& engine) {
  if (args.size() != 1) return failure(2, "usage: pelorin-ocr <image>");
  std::expected<std::vector<Piece>, EngineFailure> pieces;
  // The one output line is printed whatever happens inside the engine.
  try {
    pieces = engine.recognize(args[0]);
  } catch (const std::bad_alloc&) {
    pieces = std::unexpected(EngineFailure{EngineFailure::Kind::failed, "there was not enough memory"});
  } catch (const std::exception&) {
    pieces = std::unexpected(EngineFailure{EngineFailure::Kind::failed, "the recognition engine stopped with an error"});
  }
  if (!pieces) {
    if (pieces.error().kind == EngineFailure::Kind::unopenable) return failure(1, "That picture couldn\u2019t be opened");
    return failure(1, "Reading the picture failed: " + pieces.error().message);
  }
  std::vector<Piece> found;
  for (Piece& piece : *pieces) {
    if (!piece.text.empty()) found.push_back(std::move(piece));
  }
  sort_reading_order(found);
  std::vector<std::string> lines = join_lines(found);
  // json::dump replaces any invalid UTF-8, so a result is always printed.
  return {0, json::dump(json::Json{{"text", joined(lines)}, {"lines", lines.size()}})};
}

}  // namespace pelorin::ocr
