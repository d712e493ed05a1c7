#include "helpers/remote/stream/stream_run.h"

#include <unistd.h>

#include <csignal>

#include "helpers/common/exit.h"
#include "platform/x11/monitors.h"
#include "helpers/remote/sigterm_ending.h"
#include "helpers/remote/stream/stream_messages.h"
#include "helpers/remote/stream/stream_session.h"
#include "helpers/remote/stream/streamer.h"
#include "helpers/remote/trust_check.h"
#include "helpers/remote/x11_platform.h"

namespace pelorin::remote::stream {

namespace {

// Display ids are 1-based positions in the monitor list (the main display first).
std::vector<DisplayEntry> display_entries(x11::XDisplay& display) {
  std::vector<DisplayEntry> out;
  if (!display.ok()) return out;
  auto list = x11::monitors_or_whole_screen(display.get(), x11::MonitorOrder::primary_first);
  for (std::size_t i = 0; i < list.size() && i < kMaxDisplays; ++i) {
    const auto& m = list[i];
    DisplayEntry e;
    e.id = static_cast<std::uint32_t>(i + 1);
    if (!m.name.empty()) e.name = m.name;
    e.bounds = Rect{double(m.x), double(m.y), double(m.width), double(m.height)};
    e.main = i == 0;
    out.push_back(std::move(e));
  }
  return out;
}

Rect bounds_of(x11::XDisplay& display, std::uint32_t id) {
  auto list = display_entries(display);
  if (list.empty()) return display.ok() ? Rect{0, 0, double(display.width()), double(display.height())} : Rect{};
  return id >= 1 && id <= list.size() ? list[id - 1].bounds : list.front().bounds;
}

}  // namespace

void run_stream(std::span<const std::string> argv) {
  // Writes to a closed peer (the socket, the X connection) fail instead of killing the process.
  ::signal(SIGPIPE, SIG_IGN);
  auto start = read_start(argv);
  if (!start) helpers::exit_now(1);
  auto conn = Conn::open(start->sock, ::getuid());
  if (!conn) helpers::exit_now(1);

  x11::XDisplay display;  // input and display geometry; used under the session's input lock after the hello
  X11InputPort port(display);
  port.start();
  // One notion of trust in both modes: the session's accessibility is on.
  AtspiAccess access;
  auto displays = display_entries(display);
  const bool trusted_at_start = access.trusted();
  conn->json(MessageType::hello, hello_message(start->token_text, displays, display.ok(), trusted_at_start));

  // Asked again off the reader thread: the bus may hold each question for seconds.
  helpers::SerialQueue trust_questions("stream trust");
  TrustCheck trusted([&access] { return access.trusted(); }, helpers::real_clock(), trust_questions, trusted_at_start);
  helpers::SerialQueue main("stream main");
  X11Clipboard clipboard;
  auto capture = make_x11_streamer(*conn, displays);
  Injector injector(port);
  Session session(SessionParts{
      .conn = *conn,
      .main = main,
      .injector = injector,
      .clipboard = clipboard,
      .capture = *capture,
      .input_allowed = [&trusted] { return trusted(); },
      .display_bounds = [&display](std::uint32_t id) { return bounds_of(display, id); },
      .secure_on = false,  // this desktop has no secure keyboard entry
      .finish_input = [&port] { port.finish(); },
      .exit = [](int status) { helpers::exit_now(status); },
  });
  set_sigterm_release([&session] { session.end(); });
  conn->read_loop([&session](const Frame& f) { session.handle(f); }, [&session](ConnEnd) { session.end(); });
  main.repeat(std::chrono::seconds(1), std::chrono::seconds(1), [&session] { session.tick(); });
  for (;;) ::pause();
}

}  // namespace pelorin::remote::stream
