// The script bridge of main: the user script, the message check, the reply, the events.
#include "bridge.hpp"

#include <atomic>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "host/policy.hpp"
#include "impl.hpp"

namespace klubwerk::host_gtk {
namespace {

constexpr const char* handler_name = "klubwerk";

using ReplyRef =
    base::ref_ptr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using UserScriptRef = base::ref_ptr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

void reply_with(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    auto value = gobject_ptr<JSCValue>::adopt(jsc_value_new_string(js, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// The reply and its JS context may be touched on the main thread only; the last holder of a
// pending reply may be a pool thread, so the release is sent there.
struct PendingReply {
    ReplyRef reply;
    gobject_ptr<JSCContext> js;
    GtkHost::Impl* impl = nullptr;
    std::atomic<bool> answered{false};

    struct Release {
        gobject_ptr<JSCContext> js;
        ReplyRef reply;  // released before its context
        bool unanswered;
    };
    static void release(Release& r) {
        // A command must never leave the page waiting for ever.
        if (r.unanswered) reply_with(r.reply.get(), r.js.get(), envelope(std::unexpected("no answer")));
    }
    ~PendingReply() {
        auto r = std::make_unique<Release>(std::move(js), std::move(reply), !answered.load());
        if (impl->jobs.on_main()) {
            release(*r);
            return;
        }
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                release(*static_cast<Release*>(data));
                return G_SOURCE_REMOVE;
            },
            r.release(), [](gpointer data) { delete static_cast<Release*>(data); });
    }
};

std::function<void(std::expected<std::string, std::string>)> replier(std::shared_ptr<PendingReply> pending) {
    return [pending](std::expected<std::string, std::string> answer) {
        if (pending->answered.exchange(true)) return;
        std::string text = envelope(answer);
        MainThreadJobs& jobs = pending->impl->jobs;
        if (jobs.on_main()) {
            reply_with(pending->reply.get(), pending->js.get(), text);
            return;
        }
        jobs.post([pending, text = std::move(text)](bool stopped) {
            if (!stopped) reply_with(pending->reply.get(), pending->js.get(), text);
        });
    };
}

// Every message is checked: it reached main's own content manager, main shows a page of the
// program's own origin, and it carries this launch's token.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    auto pending = std::make_shared<PendingReply>();
    pending->reply = ReplyRef::borrow(reply);
    pending->js = gobject_ptr<JSCContext>::borrow(jsc_value_get_context(value));
    pending->impl = impl;
    auto answer = replier(pending);

    base::handle<gchar, g_free> text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    // Only main's own content manager hears the bridge, so main is the sender.
    Window* main = impl->find(main_window);
    const char* uri = main ? webkit_web_view_get_uri(main->view) : nullptr;
    auto checked =
        host::check_bridge_message({.sender = main ? main_window : "",
                                    .sender_address = uri ? std::optional<std::string_view>(uri) : std::nullopt,
                                    .text = text ? text.get() : ""},
                                   impl->token);
    if (!checked) {
        answer(std::unexpected(checked.error()));
        return TRUE;
    }

    host::DeliveredCommand& command = *checked;
    const std::string name = command.name;
    command.reply = answer;
    bool taken = false;
    try {
        taken = impl->config.commands && impl->config.commands(command);
    } catch (const std::exception& e) {
        answer(std::unexpected(std::string(e.what())));
        return TRUE;
    }
    if (!taken) answer(std::unexpected("Command " + name + " not found"));
    return TRUE;
}

}  // namespace

std::string launch_token() {
    unsigned char bytes[16];
    base::system_random(bytes);
    return base::hex_lower(bytes);
}

std::string envelope(const std::expected<std::string, std::string>& answer) {
    if (answer) return "{\"ok\":" + *answer + "}";
    return "{\"err\":" + host::Json(answer.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "}";
}

std::string bridge_script(const std::string& token, PageStart start) {
    // Captures the message handler before any page script runs, so the page cannot reach the
    // token through a replaced postMessage. Events carry the token too, so only native code
    // can raise them.
    return R"JS((() => {
  "use strict";
  const token = ")JS" +
           token + R"JS(";
  const start = Object.freeze({ umschalt: )JS" +
           (start.shift ? "true" : "false") + ", nachAbsturz: " + (start.after_crash ? "true" : "false") + R"JS( });
  const handler = window.webkit.messageHandlers.)JS" +
           handler_name + R"JS(;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();
  let next = 1;
  const invoke = (command, args) => new Promise((resolve) => {
    resolve(post(stringify({ token, command: String(command), args: args === undefined ? {} : args })));
  }).then((text) => {
    const answer = parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
  });
  const listen = (event, handlerFn) => {
    const id = next++;
    listeners.set(id, { event: String(event), handlerFn });
    return Promise.resolve(() => { listeners.delete(id); });
  };
  Object.defineProperty(window, "__klubwerkEreignis", {
    value: (t, event, payloadText) => {
      if (t !== token) return;
      const payload = parse(payloadText);
      for (const l of [...listeners.values()]) {
        if (l.event !== event) continue;
        try { l.handlerFn({ event, payload }); } catch (e) { console.error(e); }
      }
    },
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "klubwerk", {
    value: Object.freeze({ invoke, listen, start }),
    writable: false, configurable: false, enumerable: true,
  });
})();
)JS";
}

std::expected<void, std::string> GtkHost::Impl::install_bridge() {
    token = launch_token();
    main_content = gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    set_page_start({});
    g_signal_connect(main_content.get(), (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                     G_CALLBACK(on_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(main_content.get(), handler_name,
                                                                                nullptr))
        return std::unexpected("the script bridge cannot be registered");
    return {};
}

void GtkHost::Impl::set_page_start(PageStart start) {
    const std::string pattern = std::string(app_origin) + "*";
    const char* allow[] = {pattern.c_str(), nullptr};
    auto script = UserScriptRef::adopt(
        webkit_user_script_new(bridge_script(token, start).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    // The next load of main gets this one; the page that runs keeps what it was given.
    webkit_user_content_manager_remove_all_scripts(main_content.get());
    webkit_user_content_manager_add_script(main_content.get(), script.get());
}

std::expected<void, std::string> GtkHost::emit(const std::string& event, const host::Json& payload) {
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return impl_->with_window(main_window, [this, &event, &text](Window& w) {
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert(&args, "t", "s", impl_->token.c_str());
        g_variant_dict_insert(&args, "e", "s", event.c_str());
        g_variant_dict_insert(&args, "p", "s", text.c_str());
        static constexpr char body[] = "if (window.__klubwerkEreignis) window.__klubwerkEreignis(t, e, p);";
        // The call takes the floating dictionary value.
        webkit_web_view_call_async_javascript_function(w.view, body, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
    });
}

}  // namespace klubwerk::host_gtk
