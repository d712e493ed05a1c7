#include "desktop/notify/notify_service.h"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <memory>

#include "desktop/detached_thread.h"
#include "desktop/notify/ask_pacing.h"
#include "desktop/notify/notify_delivered.h"
#include "desktop/notify/permissions.h"
#include "desktop/notify/service_presence.h"
#include "desktop/shell_log.h"

namespace pelorin::desktop {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;
// While the service's name has no owner, the bus is asked to start the service
// at most this often: a bus that cannot start one answers so every time, and
// the poller refreshes every 2 s (each ask wakes this process's two bus threads
// and the bus). A service that takes the name is seen at once by the name watch.
constexpr std::chrono::seconds kUnownedAskPause{10};
// The freedesktop sound-naming name of the usual notification sound.
constexpr const char* kSoundName = "message-new-instant";
// A click on the body is reported under this title by services that list it.
constexpr const char* kDefaultActionTitle = "Open";

struct Capabilities {
  bool actions = false;
  bool body_markup = false;
};

class FreedesktopService final : public NotificationService {
 public:
  FreedesktopService(AnswerSink answers, SettingsSink settings)
      : answers_(std::move(answers)), settings_(std::move(settings)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    spawn_detached_or_die("", [this, &ready] { run_bus_thread(ready); });
    started.wait();
  }

  void post(const NativeNote& note, const NoteCategory& category) override {
    if (!bus_) return;
    Capabilities caps = capabilities();
    std::vector<std::string> keys;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (caps.actions) {
      for (const auto& a : category.actions) {
        keys.push_back(std::string(kButtonKeyPrefix) + a.id);
        g_variant_builder_add(&actions, "s", keys.back().c_str());
        g_variant_builder_add(&actions, "s", a.label.c_str());
      }
      keys.emplace_back(kDefaultActionKey);
      g_variant_builder_add(&actions, "s", keys.back().c_str());
      g_variant_builder_add(&actions, "s", kDefaultActionTitle);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("app.pelorin.desktop"));
    if (note.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kSoundName));

    // The service has no subtitle: it leads the body on a line of its own.
    std::string body = note.subtitle;
    if (!note.body.empty()) body += (body.empty() ? "" : "\n") + note.body;
    if (caps.body_markup) {
      gchar* escaped = g_markup_escape_text(body.c_str(), -1);
      body = escaped;
      g_free(escaped);
    }
    std::uint32_t replaces = delivered_.service_id(note.id).value_or(0);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kBusName, kObjectPath, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", "Pelorin", replaces, "", note.title.c_str(), body.c_str(), &actions, &hints,
                      -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      return;
    }
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    delivered_.record(note.id, id, std::move(keys));
  }

  void remove(const std::vector<std::string>& note_ids) override {
    if (!bus_) return;
    for (const auto& note_id : note_ids) {
      // Forgotten first: the close that the service reports back is ours.
      auto id = delivered_.forget(note_id);
      if (!id) continue;
      g_dbus_connection_call(bus_, kBusName, kObjectPath, kInterface, "CloseNotification", g_variant_new("(u)", *id),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
    }
  }

  void refresh_settings() override {
    if (!bus_) {
      report_settings(false);
      return;
    }
    // While the service's name has an owner, the owner is the service that
    // answers: no call each poll (a round trip that woke this process's two bus
    // threads and the service every two seconds). Without an owner the call
    // is made, so that a service the bus can start is started by it; until it
    // answers, the words stay as they are.
    if (presence_.owned()) {
      report_settings(true);
      return;
    }
    if (!unowned_asks_.take_turn(std::chrono::steady_clock::now())) return;
    presence_.ask_sent();
    // Asynchronous calls complete in the calling thread's main context: start
    // them on the bus thread, whose loop runs.
    g_main_context_invoke(
        context_,
        [](gpointer self) -> gboolean {
          auto* service = static_cast<FreedesktopService*>(self);
          g_dbus_connection_call(service->bus_, kBusName, kObjectPath, kInterface, "GetServerInformation", nullptr,
                                 G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                 &FreedesktopService::on_server_information, self);
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  void report_settings(bool answers) {
    if (settings_) settings_(settings_for_service(answers));
  }
  void report_verdict(std::optional<bool> answers) {
    if (answers) report_settings(*answers);
  }

  static void on_server_information(GObject* source, GAsyncResult* result, gpointer self) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) g_variant_unref(reply);
    auto* service = static_cast<FreedesktopService*>(self);
    service->report_verdict(service->presence_.ask_answered(reply != nullptr));
  }

  // The owner of the service's name came or went: a new service may offer
  // other capabilities. One that came answers; one that went is gone unless
  // the bus is starting one (ServicePresence).
  static void on_name_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* service = static_cast<FreedesktopService*>(self);
    service->caps_known_ = false;
    service->report_verdict(service->presence_.owner_came());
  }
  static void on_name_vanished(GDBusConnection* bus, const gchar*, gpointer self) {
    auto* service = static_cast<FreedesktopService*>(self);
    service->caps_known_ = false;
    auto verdict = service->presence_.owner_left();
    service->unowned_asks_.release();
    // Also called once the bus connection is gone; the settings then stay
    // with the next refresh.
    if (bus) service->report_verdict(verdict);
  }

  Capabilities capabilities() {
    if (caps_known_) return {caps_actions_, caps_markup_};
    Capabilities caps;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      return caps;
    }
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) {
      if (std::string_view(name) == "actions") caps.actions = true;
      if (std::string_view(name) == "body-markup") caps.body_markup = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    caps_actions_ = caps.actions;
    caps_markup_ = caps.body_markup;
    caps_known_ = true;
    if (!caps.actions && !warned_no_actions_.exchange(true)) {
      shell_log(
          "the notification service shows no buttons: notes appear without them, and clicks on them are not "
          "reported");
    }
    return caps;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer self) {
    auto* service = static_cast<FreedesktopService*>(self);
    std::optional<NotifyAnswer> answer;
    std::string_view name(member);
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* key = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &key);
      answer = service->delivered_.on_action(id, key);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      answer = service->delivered_.on_closed(id, reason);
    }
    if (answer && service->answers_) service->answers_(std::move(*answer));
  }

  void run_bus_thread(std::promise<void>& ready) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      shell_log(std::string("no session bus, so no notifications: ") + (error ? error->message : "unknown error"));
      g_clear_error(&error);
    } else {
      // Only the service's own signals count: the sender is the owner of its name.
      g_dbus_connection_signal_subscribe(bus_, kBusName, kInterface, nullptr, kObjectPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &FreedesktopService::on_signal, this, nullptr);
      // The bus tells when the service's name gets or loses an owner.
      g_bus_watch_name_on_connection(bus_, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &FreedesktopService::on_name_appeared, &FreedesktopService::on_name_vanished,
                                     this, nullptr);
    }
    ready.set_value();
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    g_main_loop_run(loop);
  }

  AnswerSink answers_;
  SettingsSink settings_;
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  DeliveredNotes delivered_;
  std::atomic<bool> caps_known_{false}, caps_actions_{false}, caps_markup_{false}, warned_no_actions_{false};
  ServicePresence presence_;
  AskPacing unowned_asks_{kUnownedAskPause};
};

}  // namespace

NotificationService& freedesktop_notifications(AnswerSink answers, SettingsSink settings) {
  // Lives for the life of the process.
  static FreedesktopService service(std::move(answers), std::move(settings));
  return service;
}

}  // namespace pelorin::desktop
