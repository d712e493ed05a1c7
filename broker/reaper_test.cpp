#include "broker/reaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "broker/broker.h"

namespace pelorin::broker {
namespace {

// A registered pty whose child is a real process of this test, and a connection
// that collects every broadcast.
struct Fixture {
  Broker broker{""};
  std::shared_ptr<Pty> pty = std::make_shared<Pty>(screen::new_screen(120, 32));
  Connection connection{std::make_shared<OutgoingChannel>()};
  int wake_read = -1;
  std::uint64_t connection_id;

  explicit Fixture(std::uint64_t id) : connection_id(id) {
    pty->pid = fork();
    if (pty->pid == 0) {
      pause();
      _exit(0);
    }
    pty->id = "reaper-test-" + std::to_string(id);
    int wake[2];
    EXPECT_EQ(pipe(wake), 0);
    wake_read = wake[0];
    pty->wake_write = wake[1];
    broker.state.register_pty(pty);
    broker.state.register_connection(connection_id, connection);
  }

  ~Fixture() {
    broker.state.unregister_connection(connection_id);
    broker.state.forget_pty(pty);
    close(wake_read);
  }

  // Collects the child the way the reaper does and reports it.
  void collect() {
    int status = 0;
    ASSERT_EQ(waitpid(pty->pid, &status, 0), pty->pid);
    record_child_exit(broker, pty->pid, WIFEXITED(status) ? WEXITSTATUS(status) : 0,
                      WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }

  std::vector<std::string> exits() {
    std::vector<std::string> out;
    for (const auto& m : connection.channel->items) {
      if (m->find("\"t\":\"exit\"") != std::string::npos) out.push_back(*m);
    }
    return out;
  }
};

TEST(Reaper, ChildCollectedBeforeThePumpIsGivenUpIsFinishedOnce) {
  Fixture f(900001);
  kill(f.pty->pid, SIGTERM);
  f.collect();  // the pump is still expected: only the wake pipe is written
  char byte = 0;
  EXPECT_EQ(read(f.wake_read, &byte, 1), 1);
  EXPECT_TRUE(f.exits().empty());
  EXPECT_FALSE(pty_exited(*f.pty));

  pump_gone(f.broker, *f.pty, SIGKILL);  // e.g. the pump thread could not be started
  EXPECT_TRUE(pty_exited(*f.pty));
  pump_gone(f.broker, *f.pty, SIGKILL);
  EXPECT_EQ(f.exits(), std::vector<std::string>{R"({"t":"exit","id":"reaper-test-900001","code":0,"signal":15})"});
}

TEST(Reaper, PumpGoneFirstHangsUpTheChildAndTheCollectionFinishesIt) {
  Fixture f(900002);
  pump_gone(f.broker, *f.pty, SIGKILL);
  EXPECT_FALSE(pty_exited(*f.pty));
  f.collect();  // the child ended by the SIGKILL of pump_gone
  EXPECT_TRUE(pty_exited(*f.pty));
  EXPECT_EQ(f.exits(), std::vector<std::string>{R"({"t":"exit","id":"reaper-test-900002","code":0,"signal":9})"});
  std::lock_guard lock(f.pty->state_mutex);
  EXPECT_EQ(f.pty->status.exit_code, 0);
}

}  // namespace
}  // namespace pelorin::broker
