// The start page, the placement page and the application mark, stored
// Brotli-compressed in the executable and decoded afresh on every request.
#pragma once

#include <span>

#include "desktop/context/page_source.h"

namespace pelorin::desktop {

class EmbeddedPageSet final : public PageSource {
 public:
  // The pages built into this program: "/icon.svg", "/index.html",
  // "/move.html", in that order.
  EmbeddedPageSet();
  // A page set over other stored pages (each one complete Brotli stream), in
  // the order given. The spans must outlive the set.
  explicit EmbeddedPageSet(std::span<const StoredPage> pages);

  void prepare() override;
  std::optional<PageBytes> get_page(std::string_view key) const override;
  std::vector<StoredPage> list_pages() const override;
  PageCspHashes page_csp_hashes(std::string_view key) const override;

 private:
  std::span<const StoredPage> pages_;
};

}  // namespace pelorin::desktop
