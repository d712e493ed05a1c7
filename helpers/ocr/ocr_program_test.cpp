#include "helpers/ocr/ocr_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace pelorin::ocr {
namespace {

class FakeEngine : public TextEngine {
 public:
  std::expected<std::vector<Piece>, EngineFailure> answer = std::vector<Piece>{};
  std::vector<std::string> paths;
  std::function<void()> fault;  // throws, when set
  std::expected<std::vector<Piece>, EngineFailure> recognize(const std::string& path) override {
    paths.push_back(path);
    if (fault) fault();
    return answer;
  }
};

TEST(OcrProgram, CommandLineAndFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::expected<std::vector<Piece>, EngineFailure> answer;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"no argument", {}, std::vector<Piece>{}, 2, R"({"error":"usage: pelorin-ocr <image>"})"},
      {"two arguments", {"a.png", "b.png"}, std::vector<Piece>{}, 2, R"({"error":"usage: pelorin-ocr <image>"})"},
      {"unopenable", {"a.png"}, std::unexpected(EngineFailure{EngineFailure::Kind::unopenable, {}}), 1,
       "{\"error\":\"That picture couldn\u2019t be opened\"}"},
      {"engine failure", {"a.png"}, std::unexpected(EngineFailure{EngineFailure::Kind::failed, "no data"}), 1,
       R"({"error":"Reading the picture failed: no data"})"},
      {"no text", {"a.png"}, std::vector<Piece>{}, 0, R"({"lines":0,"text":""})"},
      {"empty pieces are skipped", {"a.png"},
       std::vector<Piece>{{{0.1, 0.1, 0.2, 0.1}, ""}, {{0.1, 0.5, 0.2, 0.1}, "top"}}, 0, R"({"lines":1,"text":"top"})"},
      {"two lines", {"a.png"},
       std::vector<Piece>{{{0.1, 0.1, 0.2, 0.1}, "below"}, {{0.5, 0.5, 0.2, 0.1}, "right"},
                          {{0.1, 0.5, 0.2, 0.1}, "left"}},
       0, R"({"lines":2,"text":"left right\nbelow"})"},
      {"invalid UTF-8 is replaced, not dropped", {"a.png"}, std::vector<Piece>{{{0.1, 0.5, 0.2, 0.1}, "a\xFF" "b"}},
       0, "{\"lines\":1,\"text\":\"a\uFFFDb\"}"},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    engine.answer = c.answer;
    OcrResult result = run_ocr(c.args, engine);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.line, c.line) << c.name;
    EXPECT_EQ(engine.paths.size(), c.args.size() == 1 ? 1u : 0u) << c.name;
  }
}

TEST(OcrProgram, AnEngineThatThrowsStillGivesOneErrorLine) {
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { throw std::bad_alloc(); }, R"({"error":"Reading the picture failed: there was not enough memory"})"},
      {[] { throw std::length_error("vector"); },
       R"({"error":"Reading the picture failed: the recognition engine stopped with an error"})"},
  };
  for (const auto& [fault, line] : cases) {
    FakeEngine engine;
    engine.fault = fault;
    OcrResult result = run_ocr({"a.png"}, engine);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.line, line);
  }
}

}  // namespace
}  // namespace pelorin::ocr
