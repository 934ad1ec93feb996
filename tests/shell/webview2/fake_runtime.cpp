// A stand-in for the WebView2 Runtime's engine library, for the window tests under
// Wine, where no runtime exists. The test installs it where the real runtime lives and
// registers its version the way the real one does, so the hub finds and loads it as
// it would the real one. It then plays the engine's part against the hub and writes
// what the hub did, one line each, to %TALLOWBY_FAKE_LOG%:
//
//   script N                 a script was added before any navigation (N: its length)
//   navigate URL SCRIPTS     the hub navigated; SCRIPTS: scripts added by then
//   settings NAME VALUE      a setting the hub changed
//   filter PATTERN           a request filter the hub added
//   served URL STATUS HEADERS  a request answered, its body in %TALLOWBY_FAKE_OUT%\N.body
//   unserved URL             a request the hub left to the engine
//   cancel URL 0|1           whether the hub cancelled a navigation to URL
//   handled URL 0|1          whether the hub kept a new window from opening
//   reply TEXT               a message the hub posted to the page
//   bounds W H               the view's bounds the hub set, in pixels
//   scale S                  the rasterization scale the hub set
//   drop 0|1                 whether the hub let things from outside be dropped
//   key KEYS 0|1             a key pressed in the view (KEYS: "ctrl+w"), and whether
//                            the hub kept it from the page and the engine
//   engine PATH              the hub loaded this library from PATH
//   environment-failed       an environment creation the fake failed on purpose
//   controller-failed        a controller creation the fake failed on purpose
//   done                     every step has run and the first call was answered;
//                            %TALLOWBY_FAKE_OUT%\done then exists
//
// %TALLOWBY_FAKE_PATHS% names the page paths it requests, separated by blanks.
// %TALLOWBY_FAKE_ENVIRONMENT_FAILURES% and %TALLOWBY_FAKE_CONTROLLER_FAILURES% make the
// first N creations of each fail as a runtime that is still starting does ("always":
// every one). With %TALLOWBY_FAKE_CLOSE_KEY% set, the view made narrower after the last
// step (the window made smaller from outside) is followed by Ctrl+W.
//
// It shares the host's declarations (shell/webview2/com.h), so it tests the host's
// behaviour, not the interface layout: only the real runtime can show that.
#include <objidl.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "shell/webview2/com.h"
#include "shell/webview2/wide.h"

namespace com = tallowby::shell::webview2::com;
using tallowby::shell::webview2::narrow;

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, 4096);
  return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

void log_line(const std::string& line) {
  std::ofstream out(variable(L"TALLOWBY_FAKE_LOG").c_str(), std::ios::app | std::ios::binary);
  out << line << '\n';
}

std::string escaped(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Whether the next creation of a part fails: the variable's count of failures is not
// used up yet, or it says "always".
bool fail_next(const wchar_t* variable_name, int& failed) {
  const std::wstring wanted = variable(variable_name);
  if (wanted.empty()) return false;
  if (wanted == L"always" || failed < std::stoi(wanted)) {
    ++failed;
    return true;
  }
  return false;
}

LPWSTR engine_text(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) ::wcscpy(copy, text.c_str());
  return copy;
}

// A COM object of the fake: its interface first, a reference count, and nothing to
// free but itself.
template <class Interface, class Table>
struct Object {
  Interface interface_;
  std::atomic<ULONG> count{1};

  static HRESULT STDMETHODCALLTYPE query(Interface* self, REFIID, void** out) {
    add_ref(self);
    *out = self;
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Interface* self) {
    return ++reinterpret_cast<Object*>(self)->count;
  }
  static ULONG STDMETHODCALLTYPE release(Interface* self) {
    auto* object = reinterpret_cast<Object*>(self);
    const ULONG left = --object->count;
    if (left == 0) delete object;
    return left;
  }
};

template <class T>
void release(T* pointer) {
  if (pointer != nullptr) pointer->table->unknown.Release(pointer);
}

// ---- Event arguments -------------------------------------------------------------

struct MessageArgs
    : Object<com::WebMessageReceivedEventArgs, com::WebMessageReceivedEventArgsTable> {
  std::wstring source;
  std::wstring text;
};
HRESULT STDMETHODCALLTYPE message_source(com::WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = engine_text(reinterpret_cast<MessageArgs*>(self)->source);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE message_text(com::WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = engine_text(reinterpret_cast<MessageArgs*>(self)->text);
  return S_OK;
}
const com::WebMessageReceivedEventArgsTable kMessageArgsTable{
    {MessageArgs::query, MessageArgs::add_ref, MessageArgs::release},
    message_source,
    nullptr,
    message_text};

struct NavigationArgs
    : Object<com::NavigationStartingEventArgs, com::NavigationStartingEventArgsTable> {
  std::wstring address;
  BOOL cancel = FALSE;
};
HRESULT STDMETHODCALLTYPE navigation_uri(com::NavigationStartingEventArgs* self, LPWSTR* out) {
  *out = engine_text(reinterpret_cast<NavigationArgs*>(self)->address);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_cancel(com::NavigationStartingEventArgs* self, BOOL cancel) {
  reinterpret_cast<NavigationArgs*>(self)->cancel = cancel;
  return S_OK;
}
const com::NavigationStartingEventArgsTable kNavigationArgsTable{
    {NavigationArgs::query, NavigationArgs::add_ref, NavigationArgs::release},
    navigation_uri,
    {},
    navigation_cancel,
    nullptr};

struct NewWindowArgs
    : Object<com::NewWindowRequestedEventArgs, com::NewWindowRequestedEventArgsTable> {
  std::wstring address;
  BOOL handled = FALSE;
};
HRESULT STDMETHODCALLTYPE new_window_uri(com::NewWindowRequestedEventArgs* self, LPWSTR* out) {
  *out = engine_text(reinterpret_cast<NewWindowArgs*>(self)->address);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_handled(com::NewWindowRequestedEventArgs* self, BOOL handled) {
  reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_user(com::NewWindowRequestedEventArgs*, BOOL* user) {
  *user = FALSE;  // a script's window.open, not a click: nothing goes to the opener
  return S_OK;
}
const com::NewWindowRequestedEventArgsTable kNewWindowArgsTable{
    {NewWindowArgs::query, NewWindowArgs::add_ref, NewWindowArgs::release},
    new_window_uri,
    {},
    new_window_handled,
    nullptr,
    new_window_user,
    {}};

struct Request : Object<com::WebResourceRequest, com::WebResourceRequestTable> {
  std::wstring address;
};
HRESULT STDMETHODCALLTYPE request_uri(com::WebResourceRequest* self, LPWSTR* out) {
  *out = engine_text(reinterpret_cast<Request*>(self)->address);
  return S_OK;
}
const com::WebResourceRequestTable kRequestTable{
    {Request::query, Request::add_ref, Request::release}, request_uri, {}};

struct Response : Object<com::WebResourceResponse, com::WebResourceResponseTable> {
  int status = 0;
  std::string headers;
  std::string body;
};
const com::WebResourceResponseTable kResponseTable{
    {Response::query, Response::add_ref, Response::release}};

struct ResourceArgs
    : Object<com::WebResourceRequestedEventArgs, com::WebResourceRequestedEventArgsTable> {
  Request* request = nullptr;
  com::WebResourceResponse* response = nullptr;
};
HRESULT STDMETHODCALLTYPE resource_request(com::WebResourceRequestedEventArgs* self,
                                           com::WebResourceRequest** out) {
  auto* request = reinterpret_cast<ResourceArgs*>(self)->request;
  Request::add_ref(&request->interface_);
  *out = &request->interface_;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE resource_respond(com::WebResourceRequestedEventArgs* self,
                                           com::WebResourceResponse* response) {
  auto* args = reinterpret_cast<ResourceArgs*>(self);
  response->table->unknown.AddRef(response);
  release(args->response);
  args->response = response;
  return S_OK;
}
const com::WebResourceRequestedEventArgsTable kResourceArgsTable{
    {ResourceArgs::query, ResourceArgs::add_ref, ResourceArgs::release},
    resource_request,
    nullptr,
    resource_respond,
    {}};

struct FailedArgs : Object<com::ProcessFailedEventArgs, com::ProcessFailedEventArgsTable> {};
HRESULT STDMETHODCALLTYPE failed_kind(com::ProcessFailedEventArgs*, int* kind) {
  *kind = com::kRenderProcessExited;
  return S_OK;
}
const com::ProcessFailedEventArgsTable kFailedArgsTable{
    {FailedArgs::query, FailedArgs::add_ref, FailedArgs::release}, failed_kind};

struct KeyArgs
    : Object<com::AcceleratorKeyPressedEventArgs, com::AcceleratorKeyPressedEventArgsTable> {
  UINT key = 0;
  BOOL handled = FALSE;
};
HRESULT STDMETHODCALLTYPE key_kind(com::AcceleratorKeyPressedEventArgs*, int* kind) {
  *kind = com::kKeyDown;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE key_virtual(com::AcceleratorKeyPressedEventArgs* self, UINT* key) {
  *key = reinterpret_cast<KeyArgs*>(self)->key;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE key_handled(com::AcceleratorKeyPressedEventArgs* self, BOOL handled) {
  reinterpret_cast<KeyArgs*>(self)->handled = handled;
  return S_OK;
}
const com::AcceleratorKeyPressedEventArgsTable kKeyArgsTable{
    {KeyArgs::query, KeyArgs::add_ref, KeyArgs::release},
    key_kind,
    key_virtual,
    {},
    nullptr,
    key_handled};

template <class Args, class Table>
Args* make_args(const Table& table) {
  auto* args = new Args;
  args->interface_.table = &table;
  return args;
}

// ---- The engine's objects ----------------------------------------------------------

struct Settings : Object<com::Settings, com::SettingsTable> {};
HRESULT STDMETHODCALLTYPE context_menus(com::Settings*, BOOL enabled) {
  log_line("settings context-menus " + std::to_string(enabled));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE zoom_control(com::Settings*, BOOL enabled) {
  log_line("settings zoom-control " + std::to_string(enabled));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE browser_keys(com::Settings3*, BOOL enabled) {
  log_line("settings browser-keys " + std::to_string(enabled));
  return S_OK;
}
// The fake's settings are ICoreWebView2Settings3 too: its table goes on past the first
// interface's, and QueryInterface answers every identifier with the object.
struct SettingsTables {
  com::SettingsTable settings;
  com::Slot unused_21_23[3];
  HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)
  (com::Settings3* self, BOOL enabled);
};
static_assert(offsetof(SettingsTables, put_AreBrowserAcceleratorKeysEnabled) ==
              offsetof(com::Settings3Table, put_AreBrowserAcceleratorKeysEnabled));
static_assert(sizeof(SettingsTables) == sizeof(com::Settings3Table));
const SettingsTables kSettingsTables{{{Settings::query, Settings::add_ref, Settings::release},
                                      {},
                                      context_menus,
                                      {},
                                      zoom_control,
                                      {}},
                                     {},
                                     browser_keys};
const com::SettingsTable& kSettingsTable = kSettingsTables.settings;

struct View;
View* the_view = nullptr;  // the one view; the engine runs on the host's main thread

struct View : Object<com::WebView, com::WebViewTable> {
  std::wstring source;  // what the view shows: where it last went
  int scripts = 0;
  bool navigated = false;
  int step = 0;
  bool answered = false;
  std::vector<com::NavigationStartingHandler*> navigation;
  com::WebMessageReceivedHandler* message = nullptr;
  com::NewWindowRequestedHandler* new_window = nullptr;
  com::WebResourceRequestedHandler* resource = nullptr;
  com::ProcessFailedHandler* failed = nullptr;
};

template <class Handler>
void keep(Handler*& slot, Handler* handler) {
  handler->table->unknown.AddRef(handler);
  release(slot);
  slot = handler;
}

HRESULT STDMETHODCALLTYPE view_settings(com::WebView*, com::Settings** out) {
  auto* settings = make_args<Settings>(kSettingsTable);
  *out = &settings->interface_;
  return S_OK;
}

void start_steps();

HRESULT STDMETHODCALLTYPE view_source(com::WebView* self, LPWSTR* out) {
  *out = engine_text(reinterpret_cast<View*>(self)->source);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE view_navigate(com::WebView* self, LPCWSTR address) {
  auto* view = reinterpret_cast<View*>(self);
  view->source = address;
  log_line("navigate " + narrow(address) + " " + std::to_string(view->scripts));
  if (!view->navigated) {
    view->navigated = true;
    start_steps();
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_navigation(com::WebView* self,
                                              com::NavigationStartingHandler* handler,
                                              com::EventToken* token) {
  handler->table->unknown.AddRef(handler);
  reinterpret_cast<View*>(self)->navigation.push_back(handler);
  token->value = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_failed(com::WebView* self, com::ProcessFailedHandler* handler,
                                          com::EventToken* token) {
  keep(reinterpret_cast<View*>(self)->failed, handler);
  token->value = 2;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_script(com::WebView* self, LPCWSTR script,
                                          com::ScriptAddedHandler* handler) {
  auto* view = reinterpret_cast<View*>(self);
  if (!view->navigated) ++view->scripts;
  log_line("script " + std::to_string(::wcslen(script)));
  if (handler != nullptr) handler->table->Invoke(handler, S_OK, L"script-1");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_reload(com::WebView*) {
  log_line("reload");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post_json(com::WebView*, LPCWSTR json) {
  log_line("reply-json " + narrow(json));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post_string(com::WebView* self, LPCWSTR text) {
  const std::string line = narrow(text);
  log_line("reply " + line);
  if (line.starts_with("1 ")) reinterpret_cast<View*>(self)->answered = true;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_message(com::WebView* self,
                                           com::WebMessageReceivedHandler* handler,
                                           com::EventToken* token) {
  keep(reinterpret_cast<View*>(self)->message, handler);
  token->value = 3;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_new_window(com::WebView* self,
                                              com::NewWindowRequestedHandler* handler,
                                              com::EventToken* token) {
  keep(reinterpret_cast<View*>(self)->new_window, handler);
  token->value = 4;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_resource(com::WebView* self,
                                            com::WebResourceRequestedHandler* handler,
                                            com::EventToken* token) {
  keep(reinterpret_cast<View*>(self)->resource, handler);
  token->value = 5;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_filter(com::WebView*, LPCWSTR pattern, int context) {
  log_line("filter " + narrow(pattern) + " " + std::to_string(context));
  return S_OK;
}

com::WebViewTable make_view_table() {
  com::WebViewTable table{};
  table.unknown = {View::query, View::add_ref, View::release};
  table.get_Settings = view_settings;
  table.get_Source = view_source;
  table.Navigate = view_navigate;
  table.add_NavigationStarting = view_add_navigation;
  table.add_FrameNavigationStarting = view_add_navigation;
  table.add_ProcessFailed = view_add_failed;
  table.AddScriptToExecuteOnDocumentCreated = view_add_script;
  table.Reload = view_reload;
  table.PostWebMessageAsJson = view_post_json;
  table.PostWebMessageAsString = view_post_string;
  table.add_WebMessageReceived = view_add_message;
  table.add_NewWindowRequested = view_add_new_window;
  table.add_WebResourceRequested = view_add_resource;
  table.AddWebResourceRequestedFilter = view_add_filter;
  return table;
}
const com::WebViewTable kViewTable = make_view_table();

struct Controller : Object<com::Controller, com::ControllerTable> {
  View* view = nullptr;
  com::AcceleratorKeyPressedHandler* keys = nullptr;
};
Controller* the_controller = nullptr;  // the one controller, beside the_view
bool steps_done = false;

void CALLBACK close_key_timer(HWND, UINT, UINT_PTR timer, DWORD);

HRESULT STDMETHODCALLTYPE controller_visible(com::Controller*, BOOL visible) {
  log_line("visible " + std::to_string(visible));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_bounds(com::Controller*, RECT bounds) {
  log_line("bounds " + std::to_string(bounds.right - bounds.left) + " " +
           std::to_string(bounds.bottom - bounds.top));
  static LONG widest = 0;
  static bool close_key_pressed = false;
  const bool narrower = bounds.right - bounds.left < widest;
  widest = std::max(widest, bounds.right - bounds.left);
  if (narrower && steps_done && !close_key_pressed &&
      !variable(L"TALLOWBY_FAKE_CLOSE_KEY").empty()) {
    close_key_pressed = true;
    // A moment later, on a turn of its own, as a key press arrives.
    ::SetTimer(nullptr, 0, 500, close_key_timer);
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_scale(com::Controller3*, double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", scale);
  log_line(std::string("scale ") + text);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_close(com::Controller*) {
  log_line("close");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_view(com::Controller* self, com::WebView** out) {
  auto* view = reinterpret_cast<Controller*>(self)->view;
  View::add_ref(&view->interface_);
  *out = &view->interface_;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_add_key(com::Controller* self,
                                             com::AcceleratorKeyPressedHandler* handler,
                                             com::EventToken* token) {
  keep(reinterpret_cast<Controller*>(self)->keys, handler);
  token->value = 6;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_drop(com::Controller4*, BOOL allow) {
  log_line("drop " + std::to_string(allow));
  return S_OK;
}
// The fake is a runtime with ICoreWebView2Controller4: its table goes on past the
// first interface's, and QueryInterface answers every identifier with the object.
struct ControllerTables {
  com::ControllerTable controller;
  com::Slot unused_26_28[3];
  HRESULT(STDMETHODCALLTYPE* put_RasterizationScale)(com::Controller3* self, double scale);
  com::Slot unused_30_36[7];
  HRESULT(STDMETHODCALLTYPE* put_AllowExternalDrop)(com::Controller4* self, BOOL allow);
};
static_assert(offsetof(ControllerTables, put_RasterizationScale) ==
              offsetof(com::Controller3Table, put_RasterizationScale));
static_assert(offsetof(ControllerTables, put_AllowExternalDrop) ==
              offsetof(com::Controller4Table, put_AllowExternalDrop));
static_assert(sizeof(ControllerTables) == sizeof(com::Controller4Table));
const ControllerTables kControllerTables{
    {{Controller::query, Controller::add_ref, Controller::release},
     nullptr,
     controller_visible,
     nullptr,
     controller_bounds,
     {},
     controller_add_key,
     {},
     controller_close,
     controller_view},
    {},
    controller_scale,
    {},
    controller_drop};
const com::ControllerTable& kControllerTable = kControllerTables.controller;

struct Environment : Object<com::Environment, com::EnvironmentTable> {};
HRESULT STDMETHODCALLTYPE environment_controller(com::Environment*, HWND parent,
                                                 com::ControllerCompletedHandler* handler) {
  log_line(std::string("controller ") + (::IsWindow(parent) ? "window" : "no-window"));
  static int failed = 0;
  if (fail_next(L"TALLOWBY_FAKE_CONTROLLER_FAILURES", failed)) {
    // A previous instance still shutting down, as the runtime reports it.
    log_line("controller-failed");
    handler->table->Invoke(handler, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
    return S_OK;
  }
  auto* view = make_args<View>(kViewTable);
  the_view = view;
  auto* controller = make_args<Controller>(kControllerTable);
  controller->view = view;
  the_controller = controller;
  handler->table->Invoke(handler, S_OK, &controller->interface_);
  Controller::release(&controller->interface_);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_response(com::Environment*, IStream* content, int status,
                                               LPCWSTR, LPCWSTR headers,
                                               com::WebResourceResponse** out) {
  auto* response = make_args<Response>(kResponseTable);
  response->status = status;
  response->headers = narrow(headers);
  if (content != nullptr) {
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &got)) && got > 0) {
      response->body.append(buffer, got);
    }
  }
  *out = &response->interface_;
  return S_OK;
}
const com::EnvironmentTable kEnvironmentTable{
    {Environment::query, Environment::add_ref, Environment::release},
    environment_controller,
    environment_response,
    {}};

// ---- The steps the fake engine plays once the hub navigates -----------------------

int served_count = 0;

void request(const std::wstring& address) {
  auto* args = make_args<ResourceArgs>(kResourceArgsTable);
  args->request = make_args<Request>(kRequestTable);
  args->request->address = address;
  the_view->resource->table->Invoke(the_view->resource, &the_view->interface_, &args->interface_);
  if (args->response == nullptr) {
    log_line("unserved " + narrow(address));
  } else {
    auto* response = reinterpret_cast<Response*>(args->response);
    const std::string number = std::to_string(++served_count);
    const std::wstring body_path = variable(L"TALLOWBY_FAKE_OUT") + L"\\" +
                                   std::wstring(number.begin(), number.end()) + L".body";
    std::ofstream(body_path.c_str(), std::ios::binary) << response->body;
    log_line("served " + narrow(address) + " " + std::to_string(response->status) + " " +
             escaped(response->headers) + " " + number);
  }
  release(args->response);
  Request::release(&args->request->interface_);
  ResourceArgs::release(&args->interface_);
}

void navigate_to(const std::wstring& address) {
  for (auto* handler : the_view->navigation) {
    auto* args = make_args<NavigationArgs>(kNavigationArgsTable);
    args->address = address;
    handler->table->Invoke(handler, &the_view->interface_, &args->interface_);
    log_line("cancel " + narrow(address) + " " + std::to_string(args->cancel));
    if (!args->cancel) the_view->source = address;
    NavigationArgs::release(&args->interface_);
    break;  // the top-level handler is the first one added
  }
}

void page_message(const std::wstring& source, const std::wstring& text) {
  auto* args = make_args<MessageArgs>(kMessageArgsTable);
  args->source = source;
  args->text = text;
  the_view->message->table->Invoke(the_view->message, &the_view->interface_, &args->interface_);
  MessageArgs::release(&args->interface_);
}

void open_window(const std::wstring& address) {
  auto* args = make_args<NewWindowArgs>(kNewWindowArgsTable);
  args->address = address;
  the_view->new_window->table->Invoke(the_view->new_window, &the_view->interface_,
                                      &args->interface_);
  log_line("handled " + narrow(address) + " " + std::to_string(args->handled));
  NewWindowArgs::release(&args->interface_);
}

void crash() {
  auto* args = make_args<FailedArgs>(kFailedArgsTable);
  the_view->failed->table->Invoke(the_view->failed, &the_view->interface_, &args->interface_);
  FailedArgs::release(&args->interface_);
}

// A key pressed in the view with `held` (virtual keys) down, as the engine raises it
// on the thread whose keyboard state says which keys are held.
void press(const std::string& name, UINT key, std::initializer_list<BYTE> held) {
  std::array<BYTE, 256> before{};
  ::GetKeyboardState(before.data());
  std::array<BYTE, 256> state = before;
  for (const BYTE down : held) state[down] |= 0x80;
  ::SetKeyboardState(state.data());
  auto* args = make_args<KeyArgs>(kKeyArgsTable);
  args->key = key;
  com::AcceleratorKeyPressedHandler* handler = the_controller->keys;
  handler->table->Invoke(handler, &the_controller->interface_, &args->interface_);
  ::SetKeyboardState(before.data());
  log_line("key " + name + " " + std::to_string(args->handled));
  KeyArgs::release(&args->interface_);
}

void CALLBACK close_key_timer(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  press("ctrl+w", 'W', {VK_CONTROL});
}

const std::wstring kPage = L"http://tallowby.localhost/index.html";

void CALLBACK next_step(HWND, UINT, UINT_PTR timer, DWORD) {
  View* view = the_view;
  const std::wstring paths = variable(L"TALLOWBY_FAKE_PATHS");
  switch (view->step++) {
    case 0:
      navigate_to(kPage);
      // The page's scripts have run: the window may appear.
      page_message(kPage, L"0 {\"ready\":true}");
      break;
    case 1:
      // The paths the test names in %TALLOWBY_FAKE_PATHS%, separated by blanks.
      for (std::size_t start = 0, end = 0; start < paths.size(); start = end + 1) {
        end = std::min(paths.find(L' ', start), paths.size());
        if (end > start) request(L"http://tallowby.localhost" + paths.substr(start, end - start));
      }
      request(L"https://example.com/index.html");
      break;
    case 2:
      page_message(kPage, L"1 {\"command\":\"get_dashboard\",\"args\":null}");
      break;
    case 3:
      // The same call from a document of another origin, or one that only looks alike.
      page_message(L"https://example.com/", L"2 {\"command\":\"get_dashboard\",\"args\":null}");
      page_message(L"http://tallowby.localhost.example.com/",
                   L"3 {\"command\":\"get_dashboard\",\"args\":null}");
      page_message(kPage, L"4 {\"command\":\"Get_Dashboard\",\"args\":null}");
      break;
    case 4:
      navigate_to(L"https://example.com/");
      navigate_to(L"file:///C:/windows/win.ini");
      open_window(L"https://example.com/popup");
      break;
    case 5:
      crash();
      break;
    case 6:
      // The page's keys and keys near the window's: none is the window's to take.
      press("f5", VK_F5, {});
      press("ctrl+r", 'R', {VK_CONTROL});
      press("ctrl+p", 'P', {VK_CONTROL});
      press("ctrl+shift+w", 'W', {VK_CONTROL, VK_SHIFT});
      press("w", 'W', {});
      break;
    default:
      if (!view->answered) {
        --view->step;  // wait for the first call's answer
        break;
      }
      ::KillTimer(nullptr, timer);
      steps_done = true;
      log_line("done");
      std::ofstream((variable(L"TALLOWBY_FAKE_OUT") + L"\\done").c_str()) << "done\n";
      break;
  }
}

void start_steps() {
  ::SetTimer(nullptr, 0, 200, next_step);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_kind,
                                                LPCWSTR user_data_folder, IUnknown* options,
                                                com::EnvironmentCompletedHandler* handler) {
  HMODULE self = nullptr;
  wchar_t path[MAX_PATH] = {};
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&log_line), &self);
  ::GetModuleFileNameW(self, path, MAX_PATH);
  log_line("engine " + narrow(path));
  log_line("environment " + std::to_string(check_running_instance) + " " +
           std::to_string(runtime_kind) + " " + narrow(user_data_folder) + " " +
           (options == nullptr ? "no-options" : "options"));
  static int failed = 0;
  if (fail_next(L"TALLOWBY_FAKE_ENVIRONMENT_FAILURES", failed)) {
    // The engine's processes still starting, as the runtime reports it.
    log_line("environment-failed");
    handler->table->Invoke(handler, E_ABORT, nullptr);
    return S_OK;
  }
  auto* environment = make_args<Environment>(kEnvironmentTable);
  handler->table->Invoke(handler, S_OK, &environment->interface_);
  Environment::release(&environment->interface_);
  return S_OK;
}
