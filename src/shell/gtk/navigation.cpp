// The view's navigations and its web process. Engine events it translates:
// "decide-policy" (navigation and new-window actions; responses keep the engine's
// default) and "web-process-terminated". What each leads to is the neutral bridge's
// decision. A new-window action the bridge refuses never reaches "create", whose
// default makes no view.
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
  auto& state = *static_cast<ViewState*>(user_data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the engine's default
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const LinkClick click = link_click(action, new_window, address != nullptr ? address : "");
  if (state.bridge != nullptr && state.bridge->allow_navigation(click)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer user_data) {
  // The hub never ends the web process itself.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto& state = *static_cast<ViewState*>(user_data);
  if (state.bridge == nullptr) return;
  CrashRecovery::Outcome outcome = state.bridge->page_process_ended();
  if (outcome.reload) {
    webkit_web_view_load_uri(view, outcome.address.c_str());
    return;
  }
  if (!state.failure) state.failure = std::move(outcome.failure);
  if (state.window != nullptr) gtk_widget_destroy(state.window);
}

}  // namespace

void install_navigation_lock(ViewState& state) {
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
}

void install_crash_recovery(ViewState& state) {
  g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &state);
}

}  // namespace tallowby::shell::gtk
