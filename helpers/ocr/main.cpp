// pelorin-ocr <image>: prints the text in the picture as one JSON line.
#include <unistd.h>

#include <cstdlib>

#include "common/files.h"
#include "helpers/common/exit.h"
#include "helpers/common/quiet_stderr.h"
#include "helpers/ocr/ocr_program.h"
#include "helpers/ocr/tesseract_engine.h"

namespace {

// The recognition engine's OpenMP runtime reads its settings when it is
// loaded, before main. With several threads per step its workers spin while
// waiting, which on a busy machine makes one small picture take minutes
// instead of a fraction of a second; one thread is as fast on an idle machine
// for pictures of this size. So the program starts itself again, once, with
// the limit in its environment (a limit the caller set is kept).
void limit_engine_threads(char** argv) {
  if (std::getenv("OMP_THREAD_LIMIT")) return;
  if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not restarted: go on with the runtime's own settings.
}

}  // namespace

int main(int argc, char** argv) {
  limit_engine_threads(argv);
  // The recognition libraries write notes and warnings there.
  pelorin::helpers::quiet_stderr();
  pelorin::ocr::TesseractEngine engine;
  auto result = pelorin::ocr::run_ocr(std::vector<std::string>(argv + 1, argv + argc), engine);
  (void)pelorin::files::write_all(STDOUT_FILENO, result.line + "\n");
  pelorin::helpers::exit_now(result.status);
}
