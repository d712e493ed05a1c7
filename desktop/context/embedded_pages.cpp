#include "desktop/context/embedded_pages.h"

#include <brotli/decode.h>

#include <memory>

#include "desktop/context/embedded_page_table.h"

namespace pelorin::desktop {
namespace {

// Decodes one complete Brotli stream; nothing when it is damaged, cut short or
// followed by stray bytes.
std::optional<PageBytes> decode_page(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  PageBytes out(std::max<std::size_t>(stored.size(), 64));
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  std::size_t produced = 0;
  while (true) {
    std::uint8_t* next_out = out.data() + produced;
    std::size_t available_out = out.size() - produced;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

EmbeddedPageSet::EmbeddedPageSet() : pages_(embedded_page_table()) {}
EmbeddedPageSet::EmbeddedPageSet(std::span<const StoredPage> pages) : pages_(pages) {}

void EmbeddedPageSet::prepare() {}

std::optional<PageBytes> EmbeddedPageSet::get_page(std::string_view key) const {
  for (const auto& page : pages_)
    if (page.key == key) return decode_page(page.stored);
  return std::nullopt;
}

std::vector<StoredPage> EmbeddedPageSet::list_pages() const { return {pages_.begin(), pages_.end()}; }

PageCspHashes EmbeddedPageSet::page_csp_hashes(std::string_view) const { return {}; }

}  // namespace pelorin::desktop
