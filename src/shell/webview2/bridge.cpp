// The bridge from the hub's page to the command table under WebView2. There is no
// isolated script world here: the page's messages reach the host directly, so the
// check of the sending document's address below is the boundary.
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "shell/webview2/host.h"
#include "shell/worker.h"

namespace tallowby::shell::webview2 {
namespace {

// Runs before the page's own scripts. A call is sent as "<id> <JSON call>" and comes
// back as "<id> <JSON answer>". Every call settles exactly once.
constexpr char kBridgeScript[] = R"js((() => {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  let lastId = 0;
  if (channel) {
    channel.addEventListener('message', (event) => {
      if (typeof event.data !== 'string') return;
      const space = event.data.indexOf(' ');
      const id = Number(event.data.slice(0, space));
      const settle = pending.get(id);
      if (!settle) return;
      pending.delete(id);
      let answer;
      try {
        answer = parse(event.data.slice(space + 1));
      } catch (error) {
        answer = null;
      }
      if (answer === null || typeof answer !== 'object') {
        settle.reject('the Tallowby bridge sent an unreadable answer');
      } else if (answer.resolved === true) {
        settle.resolve(answer.value);
      } else {
        settle.reject(answer.value);
      }
    });
  }
  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      if (typeof command !== 'string') {
        reject('the command name must be a string');
        return;
      }
      if (args !== undefined && args !== null &&
          (typeof args !== 'object' || Array.isArray(args))) {
        reject('the arguments of command ' + command + ' must be an object');
        return;
      }
      if (!channel) {
        reject('the Tallowby bridge is not available');
        return;
      }
      let message;
      try {
        message = stringify({ command, args: args === undefined ? null : args });
      } catch (error) {
        reject('the arguments of command ' + command + ' cannot be sent as JSON');
        return;
      }
      const id = ++lastId;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(id + ' ' + message);
      } catch (error) {
        pending.delete(id);
        reject('the Tallowby bridge could not send command ' + command);
      }
    });
  }
  Object.defineProperty(window, 'tallowby', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    enumerable: true,
  });
})();
)js";

std::string answer(bool resolved, const std::string& value_json) {
  return std::string("{\"resolved\":") + (resolved ? "true" : "false") +
         ",\"value\":" + value_json + "}";
}

std::string refusal(const std::string& text) {
  return answer(false, base::json_string(text));
}

std::string encode(const commands::CommandReply& reply) {
  switch (reply.kind) {
    case commands::CommandReply::Kind::resolved:
      return answer(true, reply.json);
    case commands::CommandReply::Kind::rejected:
      return answer(false, reply.json);
    case commands::CommandReply::Kind::not_handled:
      break;
  }
  return refusal("the call was not answered");
}

}  // namespace

std::string_view bridge_script() {
  return kBridgeScript;
}

bool is_view_address(std::string_view address) {
  // Exactly the origin followed by a path: "http://tallowby.localhost.evil/" and
  // "http://tallowby.localhost@evil/" are other hosts.
  return address.size() > kViewOrigin.size() && address.starts_with(kViewOrigin) &&
         address[kViewOrigin.size()] == '/';
}

struct Bridge::Parts {
  std::unique_ptr<CommandWorker> worker;
};

Bridge::Bridge(const Services& services, std::function<void(std::function<void()>)> post)
    : parts_(new Parts) {
  parts_->worker = std::make_unique<CommandWorker>(
      [&services](const Call& call) {
        commands::CommandReply reply = services.commands(call.name, call.args);
        if (reply.kind != commands::CommandReply::Kind::not_handled) return reply;
        std::string text = services.not_found_text(call.name);
        return commands::CommandReply{commands::CommandReply::Kind::rejected,
                                      base::json_string(text), text};
      },
      std::move(post));
}

Bridge::~Bridge() {
  delete parts_;
}

void Bridge::on_message(const std::string& source, const std::string& message, Send send) {
  const std::size_t space = message.find(' ');
  if (space == std::string::npos || space == 0) return;  // not a call: nothing to answer
  const std::string id = message.substr(0, space);
  const auto reply = [&send, &id](const std::string& text) { send(id + " " + text); };
  // Security: a command runs only for the hub's own page.
  if (!is_view_address(source)) {
    reply(refusal("calls are only accepted from the Tallowby page"));
    return;
  }
  nlohmann::json call = nlohmann::json::parse(message.substr(space + 1), nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("command") ||
      !call["command"].is_string()) {
    reply(refusal("the call is not a command"));
    return;
  }
  std::string name = call["command"].get<std::string>();
  nlohmann::json args = call.value("args", nlohmann::json());
  if (!args.is_null() && !args.is_object()) {
    reply(refusal("the arguments of command " + name + " must be an object"));
    return;
  }
  parts_->worker->submit(Call{std::move(name), std::move(args)},
                         [send = std::move(send), id](const commands::CommandReply& done) {
                           send(id + " " + encode(done));
                         });
}

}  // namespace tallowby::shell::webview2
