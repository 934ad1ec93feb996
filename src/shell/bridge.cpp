#include "shell/bridge.h"

#include <exception>
#include <utility>

#include "shell/gate.h"

namespace tallowby::shell {

commands::CommandReply route_call(const Services& services, const Call& call,
                                  std::stop_token stop) {
  commands::CommandReply reply = services.commands(call.name, call.args, std::move(stop));
  if (reply.kind != commands::CommandReply::Kind::not_handled) return reply;
  return commands::refusal(services.not_found_text(call.name));
}

PageBridge::PageBridge(CommandWorker::PostToMain post, DeliverNotice deliver)
    : post_(std::move(post)), deliver_(std::make_shared<const DeliverNotice>(std::move(deliver))) {}

Result<std::unique_ptr<PageBridge>> PageBridge::start(const Services& services,
                                                      CommandWorker::PostToMain post,
                                                      DeliverNotice deliver) {
  std::unique_ptr<PageBridge> bridge(new PageBridge(post, std::move(deliver)));
  try {
    bridge->worker_ = std::make_unique<CommandWorker>(
        [&services](const Call& call, std::stop_token stop) {
          return route_call(services, call, std::move(stop));
        },
        std::move(post));
  } catch (const std::exception& error) {
    return Failure{std::string("cannot start the command thread: ") + error.what()};
  }
  if (services.watch) bridge->watch_ = services.watch(bridge->notice_sender());
  return bridge;
}

PageBridge::~PageBridge() {
  watch_.reset();
  worker_.reset();
}

void PageBridge::receive(std::string_view page_address, std::string_view message,
                         const Reply& reply) {
  // Nothing may unwind into the engine: a call that throws before it is queued still
  // gets its one answer.
  try {
    Result<Call> call = gate_call(page_address, message);
    if (!call) {
      reply(refusal_answer(call.error()));
      return;
    }
    worker_->submit(std::move(call).value(),
                    [reply](const commands::CommandReply& done) { reply(encode_answer(done)); });
  } catch (const std::exception& error) {
    reply(refusal_answer(thrown_refusal_text(error.what())));
  }
}

NoticeSender PageBridge::notice_sender() const {
  return
      [post = post_, target = std::weak_ptr<const DeliverNotice>(deliver_)](std::string_view name) {
        post([target, message = notice_message(name)] {
          if (const auto deliver = target.lock()) (*deliver)(message);
        });
      };
}

}  // namespace tallowby::shell
