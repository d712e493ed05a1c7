#include "helpers/remote/stream/picture_pool.h"

#include <gtest/gtest.h>

namespace pelorin::remote::stream {
namespace {

TEST(PicturePool, HandsOutAgainOnlyWhatNobodyHolds) {
  PicturePool pool;
  auto first = pool.take(4, 2);
  const Nv12Image* first_at = first.get();
  first->data[0] = 7;
  Picture held = first;  // the pacer keeps it
  first.reset();
  auto second = pool.take(4, 2);
  EXPECT_NE(second.get(), first_at);  // still held: never written
  second.reset();
  held.reset();
  auto third = pool.take(4, 2);
  EXPECT_EQ(third.get(), first_at);  // let go: reused with its old pixels
  EXPECT_EQ(third->data[0], 7);
}

TEST(PicturePool, ReusedPictureTakesTheNewSize) {
  PicturePool pool;
  pool.take(4, 2);
  auto bigger = pool.take(8, 6);
  EXPECT_EQ(bigger->width, 8);
  EXPECT_EQ(bigger->height, 6);
  EXPECT_EQ(bigger->data.size(), 8u * 6u * 3u / 2u);
}

}  // namespace
}  // namespace pelorin::remote::stream
