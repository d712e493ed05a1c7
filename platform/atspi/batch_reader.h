// Reads of many accessible elements at once. Every element handed out by one
// reading has a record here; the first time one record needs a group of
// values (its basics: role, states, name, description, interfaces and
// children; or its attributes, extents, text or number value), the same group
// is fetched for every record of the reading that lacks it, all calls in
// flight together. Basics read ahead: the children found are read in the
// next wave, up to a bound, so a walk of a tree costs about one wave per level.
//
// Calls go straight to each application over its own peer-to-peer socket
// when it offers one (GetApplicationBusAddress) that is a Unix socket, else
// through the bus.
//
// No element lists more children than the largest walk reads, whatever count
// it claims, and one reading lists no more than four times that many in all
// (past it, elements list no further children): an application whose every
// element claims thousands of children cannot make the reader hold records or
// send calls beyond that.
//
// A reading of whole trees also asks each application for its cache of
// elements (one call gives the basics of all of them); an element the cache
// does not list completely is read by its own calls.
//
// A reading lasts until `forget()`: after it, an older element reads its
// values afresh on its next use (joining the new reading), so values kept
// between walks never go stale. Not thread-safe: one thread reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/bus_calls.h"


namespace pelorin::atspi {

struct Extents {
  double x = 0, y = 0, w = 0, h = 0;
};

struct Record {
  ObjectRef ref;
  std::int32_t pid = 0;  // the application's process
  std::uint64_t reading = 0;

  bool basics_read = false;
  std::optional<std::uint32_t> role;  // none: the element did not answer
  std::optional<std::uint64_t> states;
  std::optional<std::string> name, description;
  bool has_text = false, has_value = false, has_component = false;
  std::optional<std::vector<std::shared_ptr<Record>>> children;

  bool attributes_read = false;
  std::optional<std::map<std::string, std::string>> attributes;
  bool extents_read = false;
  std::optional<Extents> extents;
  bool text_read = false;
  std::optional<std::string> text;
  bool value_read = false;
  std::optional<double> value;

  bool has_state(int state) const { return states && (*states >> state & 1u); }
};

enum class Group { basics, attributes, extents, text, value };

class BatchReader {
 public:
  // `read_ahead`: how many elements one reading fetches basics for before it
  // waits to be asked; `max_children`: the most children an element lists
  // (the largest walk); `timeout_ms` bounds each call.
  BatchReader(DBusConnection* connection, std::size_t read_ahead, std::size_t max_children, int timeout_ms)
      : connection_(connection), read_ahead_(read_ahead), max_children_(max_children), timeout_ms_(timeout_ms) {}
  ~BatchReader();
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  // A record of the current reading for an object of process `pid`.
  std::shared_ptr<Record> record(ObjectRef ref, std::int32_t pid);
  // Makes `r` hold `group` (fetched now, with its peers, when missing).
  void need(const std::shared_ptr<Record>& r, Group group);
  // Ends the current reading; the next one reads whole trees when asked.
  void forget(bool whole_trees = false);

  // One call to the object `to`, answered before it returns; the reply lives as long as the batch.
  std::unique_ptr<CallBatch> ask(DBusMessage* call, const ObjectRef& to);

 private:
  struct CachedElement {
    CacheItem item;
    std::map<std::size_t, ObjectRef> children;  // by index in parent: only those the cache lists
    bool complete = false;                      // every child listed
  };
  using TreeCache = std::map<std::string, CachedElement>;  // by object path

  // A child count read from the bus, as many as an element may list.
  std::size_t listed(std::int32_t count) const;
  // Of `wanted` children, as many as this reading may still list; counted as listed.
  std::size_t take_listing(std::size_t wanted);
  // The connection that reaches the application with bus name `bus` most directly.
  DBusConnection* connection_to(const std::string& bus);
  void join(const std::shared_ptr<Record>& r);
  bool from_cache(Record& r);
  const TreeCache& cache_of(const std::string& bus);
  void fetch_basics(std::vector<std::shared_ptr<Record>>& batch);
  void fetch(Group group, std::vector<std::shared_ptr<Record>>& batch);
  std::vector<std::shared_ptr<Record>> peers(const std::shared_ptr<Record>& r, Group group);

  DBusConnection* connection_;
  std::size_t read_ahead_;
  std::size_t max_children_;
  int timeout_ms_;
  std::uint64_t reading_ = 1;
  std::size_t basics_fetched_ = 0;  // in this reading
  std::size_t children_listed_ = 0;             // in this reading
  std::vector<std::weak_ptr<Record>> members_;  // records of this reading
  bool whole_trees_ = false;
  std::map<std::string, TreeCache> caches_;  // by bus name, this reading's
  std::map<std::string, DBusConnection*> peers_;  // by bus name; nullptr: through the bus
};

}  // namespace pelorin::atspi
