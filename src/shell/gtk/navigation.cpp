// The navigation lock: the view only ever shows the hub's own page.
#include <gdk/gdk.h>

#include <string>

#include "shell/gtk/parts.h"
#include "shell/policy.h"

namespace tallowby::shell::gtk {
namespace {

LinkClick link_click(WebKitNavigationAction* action, bool new_window, const char* address) {
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  return LinkClick{
      .primary_button = webkit_navigation_action_get_navigation_type(action) ==
                            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                        webkit_navigation_action_get_mouse_button(action) == 1,
      .meta_or_alt = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD1_MASK)) != 0,
      .ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
      .new_window = new_window,
      .address = address,
  };
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  const auto& state = *static_cast<const ViewState*>(user_data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the engine's default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (address == nullptr) address = "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;

  // Security: any frame may navigate only within the hub's own origin; a new window
  // is never opened. A dropped file arrives here as a file: navigation and is refused.
  if (!new_window && is_hub_address(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A web, mail or telephone link the page asks to open elsewhere goes to the
  // desktop's default handler (which refuses any other scheme itself).
  if (link_opener_takes(link_click(action, new_window, address))) {
    (void)state.services->open_link(address);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // Security: the page never gets a second view.
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer user_data) {
  // The hub never ends the web process itself; a dead one would leave a blank window
  // until restart. Loading the page again starts a fresh process.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  webkit_web_view_load_uri(view, static_cast<const std::string*>(user_data)->c_str());
}

}  // namespace

void install_navigation_lock(const ViewState& state) {
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy),
                   const_cast<ViewState*>(&state));
  g_signal_connect(state.view, "create", G_CALLBACK(on_create), nullptr);
}

void install_crash_recovery(WebKitWebView* view, const std::string& recovery_address) {
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
      new std::string(recovery_address),
      [](gpointer address, GClosure*) { delete static_cast<std::string*>(address); },
      G_CONNECT_DEFAULT);
}

}  // namespace tallowby::shell::gtk
