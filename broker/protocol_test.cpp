// Message handling in-process: a Broker of the test's own, messages handed to
// handle_message on its runtime, replies read from the client's outgoing queue.
// Ptys are real (the built broker in helper mode running /bin/sh or /bin/cat).
#include "broker/protocol.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <thread>

#include "broker/broker.h"
#include "broker/reaper.h"

namespace pelorin::broker {
namespace {

namespace asio = boost::asio;
using json::OrderedJson;

// One broker for the suite, never destroyed: its reaper and pump threads use it
// for as long as the process runs, as in the program.
Broker& test_broker() {
  static Broker* broker = [] {
    auto* b = new Broker(PELORIN_BROKER_EXE);
    EXPECT_FALSE(start_reaper(*b));
    return b;
  }();
  return *broker;
}

struct Client {
  explicit Client(std::uint64_t connection_id) : id(connection_id) {
    connection.channel->wake_writer = [] {};
    connection.channel->raise_close = [] {};
    test_broker().state.register_connection(id, connection);
  }
  ~Client() { test_broker().state.unregister_connection(id); }

  std::uint64_t id;
  Connection connection{std::make_shared<OutgoingChannel>()};
  std::set<std::string> attached;
  std::vector<OrderedJson> received;

  asio::awaitable<void> handle_then_flag(OrderedJson message, bool& done) {
    co_await handle_message(test_broker(), id, connection, attached, message);
    done = true;
  }

  // Handles one message completely, as the connection's read loop does.
  void send(const std::string& text) {
    auto message = json::parse<OrderedJson>(text);
    ASSERT_TRUE(message) << text;
    Broker& broker = test_broker();
    bool done = false;
    asio::co_spawn(broker.runtime, handle_then_flag(*message, done), asio::detached);
    while (!done) {
      broker.runtime.restart();
      if (broker.runtime.run_one_for(std::chrono::milliseconds(10)) == 0) std::this_thread::yield();
    }
  }

  void collect() {
    for (const Message& m : take_outgoing(*connection.channel)) received.push_back(*json::parse<OrderedJson>(*m));
  }

  // Every message received so far, and from now on until `done` holds or 10 s pass.
  bool wait_for(const std::function<bool(const std::vector<OrderedJson>&)>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      collect();
      if (done(received)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::vector<OrderedJson> of_type(const std::string& type) {
    collect();
    std::vector<OrderedJson> out;
    for (const auto& m : received) {
      if (m.value("t", "") == type) out.push_back(m);
    }
    return out;
  }

  std::string output_of(const std::string& pty) {
    std::string text;
    for (const auto& m : of_type("data")) {
      if (m["id"] == pty) text += m["d"].get<std::string>();
    }
    return text;
  }
};

TEST(Protocol, RepliesWithoutPtys) {
  Client c(700001);
  c.send(R"({"t":"hello"})");
  c.send(R"({"t":"list","rid":7})");
  c.send(R"({"t":"attach","id":"nobody"})");
  c.send(R"({"t":"kill","id":"nobody","rid":"k"})");
  c.send(R"({"t":"forget","id":"nobody"})");
  c.send(R"({"t":"spawn","id":"bad","file":5,"rid":1})");
  c.send(R"({"t":"resize","id":"nobody","cols":10,"rows":5})");  // ignored: no reply
  c.send(R"({"t":"no such type"})");                              // ignored
  c.send(R"({"id":"no type"})");                                  // ignored
  c.collect();
  ASSERT_EQ(c.received.size(), 6u);
  EXPECT_EQ(c.received[0]["t"], "hello");
  EXPECT_EQ(c.received[0]["version"], 2);
  EXPECT_EQ(c.received[0]["pid"], ::getpid());
  EXPECT_EQ(c.received[0]["ptys"], OrderedJson::array());
  EXPECT_EQ(json::dump(c.received[1]), R"({"t":"list","ptys":[],"rid":7})");
  EXPECT_EQ(json::dump(c.received[2]), R"({"t":"error","error":"no such pty","id":"nobody"})");
  EXPECT_EQ(json::dump(c.received[3]), R"({"t":"ok","rid":"k"})");
  EXPECT_EQ(json::dump(c.received[4]), R"({"t":"ok"})");
  EXPECT_EQ(json::dump(c.received[5]), R"({"t":"error","error":"file must be a string","id":"bad","rid":1})");
}

TEST(Protocol, SpawnAttachInputKillAndForget) {
  Client c(700002);
  c.send(R"({"t":"spawn","id":"cat-1","file":"/bin/cat","cols":40,"rows":10,"rid":"s"})");
  auto spawned = c.of_type("spawned");
  ASSERT_EQ(spawned.size(), 1u) << c.received.size() << " messages";
  EXPECT_EQ(spawned[0]["id"], "cat-1");
  EXPECT_EQ(spawned[0]["rid"], "s");

  // The same id again while it runs is refused.
  c.send(R"({"t":"spawn","id":"cat-1","file":"/bin/cat"})");
  auto errors = c.of_type("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error"], "pty cat-1 already running");

  c.send(R"({"t":"attach","id":"cat-1"})");
  auto snapshots = c.of_type("snapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0]["cols"], 40);
  EXPECT_EQ(snapshots[0]["rows"], 10);
  EXPECT_EQ(snapshots[0]["exit"], false);
  EXPECT_TRUE(c.attached.contains("cat-1"));

  // Input reaches the child; its echo comes back as output to the subscriber.
  c.send(R"({"t":"input","id":"cat-1","d":"ping\n"})");
  EXPECT_TRUE(c.wait_for([&](auto&) { return c.output_of("cat-1").find("ping\r\nping\r\n") != std::string::npos; }))
      << c.output_of("cat-1");

  c.send(R"({"t":"resize","id":"cat-1","cols":50,"rows":12})");
  c.send(R"({"t":"list"})");
  auto lists = c.of_type("list");
  ASSERT_EQ(lists.size(), 1u);
  OrderedJson entry;
  for (const auto& e : lists[0]["ptys"]) {
    if (e["id"] == "cat-1") entry = e;
  }
  EXPECT_EQ(entry["cols"], 50);
  EXPECT_EQ(entry["rows"], 12);
  EXPECT_EQ(entry["exited"], false);

  // A running pty is not forgotten; after the kill its exit reaches every client.
  c.send(R"({"t":"forget","id":"cat-1"})");
  EXPECT_TRUE(test_broker().state.find_pty_by_id("cat-1"));
  c.send(R"({"t":"kill","id":"cat-1","signal":"TERM"})");
  ASSERT_TRUE(c.wait_for([&](auto&) { return !c.of_type("exit").empty(); }));
  auto exits = c.of_type("exit");
  EXPECT_EQ(json::dump(exits[0]), R"({"t":"exit","id":"cat-1","code":0,"signal":15})");
  c.send(R"({"t":"forget","id":"cat-1"})");
  EXPECT_FALSE(test_broker().state.find_pty_by_id("cat-1"));
}

TEST(Protocol, ExitCodeAndLateAttachSeeTheEnd) {
  Client c(700003);
  c.send(R"({"t":"spawn","id":"sh-1","file":"/bin/sh","args":["-c","printf done; exit 3"]})");
  ASSERT_TRUE(c.wait_for([&](auto&) { return !c.of_type("exit").empty(); }));
  EXPECT_EQ(json::dump(c.of_type("exit")[0]), R"({"t":"exit","id":"sh-1","code":3,"signal":0})");
  c.send(R"({"t":"attach","id":"sh-1"})");
  auto snapshots = c.of_type("snapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0]["exit"], true);
  EXPECT_NE(snapshots[0]["data"].get<std::string>().find("done"), std::string::npos);
  c.send(R"({"t":"forget","id":"sh-1"})");
}

}  // namespace
}  // namespace pelorin::broker
