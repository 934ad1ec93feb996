// The hub's window under WebView2: one top-level window whose whole client area is
// the engine's view of the hub's page. Engine events it translates into the neutral
// bridge's calls: WebResourceRequested (response_for_request), WebMessageReceived
// (PageBridge::receive), NavigationStarting and FrameNavigationStarting, and
// NewWindowRequested (PageBridge::allow_navigation), ProcessFailed
// (PageBridge::page_process_ended; the browser process ending closes the window), and
// the controller's AcceleratorKeyPressed (window_key_action). It
// hands the bridge the engine's own addresses, shows the window when the bridge says
// so and tells it when PageBridge::kLatestShow has passed.
#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/policy.h"
#include "shell/shell.h"
#include "shell/webview2/callback.h"
#include "shell/webview2/com.h"
#include "shell/webview2/host.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/wide.h"

namespace tallowby::shell {
namespace {

using namespace webview2;

constexpr wchar_t kWindowClass[] = L"TallowbyMainWindow";
constexpr int kIconResource = 32512;
// A task from another thread for the main thread; lParam owns a std::function.
constexpr UINT kRunTask = WM_APP + 1;
// The timer that runs the next attempt at creating the engine's parts.
constexpr UINT_PTR kRetryTimer = 1;
// The timer that tells the bridge the latest time to show the window has come.
constexpr UINT_PTR kShowTimer = 2;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

std::string hresult_text(HRESULT status) {
  return result_text(status);
}

// The per-monitor DPI functions came with Windows 10 1607. They are looked up, not
// imported: an import the loader can't resolve stops the program before it runs, and
// the WebView2 Runtime also runs on older systems, where the one display scale is the
// system's and the older calls give it.
class DpiCalls {
 public:
  DpiCalls() {
    if (const HMODULE user32 = ::GetModuleHandleW(L"user32.dll"); user32 != nullptr) {
      for_window_ = proc<UINT(WINAPI*)(HWND)>(user32, "GetDpiForWindow");
      for_system_ = proc<UINT(WINAPI*)()>(user32, "GetDpiForSystem");
      adjust_ =
          proc<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>(user32, "AdjustWindowRectExForDpi");
    }
  }

  UINT system() const {
    if (for_system_ != nullptr) return for_system_();
    const HDC screen = ::GetDC(nullptr);
    if (screen == nullptr) return USER_DEFAULT_SCREEN_DPI;
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
  }
  // 0 when the window's own scale can't be asked for: then it is the system's.
  UINT window(HWND window) const { return for_window_ != nullptr ? for_window_(window) : 0; }
  void adjust(RECT& rect, DWORD style, UINT dpi) const {
    if (adjust_ != nullptr) {
      adjust_(&rect, style, FALSE, 0, dpi);
    } else {
      ::AdjustWindowRectEx(&rect, style, FALSE, 0);
    }
  }

 private:
  template <typename Function>
  static Function proc(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  }

  UINT(WINAPI* for_window_)(HWND) = nullptr;
  UINT(WINAPI* for_system_)() = nullptr;
  BOOL(WINAPI* adjust_)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
};

const DpiCalls& dpi_calls() {
  static const DpiCalls calls;
  return calls;
}

// The window's outer size for an inner size in device-independent pixels, on a display
// of `dpi` dots per inch (96 at 100 %).
SIZE outer_size(int inner_width, int inner_height, UINT dpi) {
  RECT rect{0, 0, ::MulDiv(inner_width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            ::MulDiv(inner_height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  dpi_calls().adjust(rect, kWindowStyle, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

class Host {
 public:
  Host(const AppContext& context, const Services& services)
      : context_(context), services_(services) {}

  Result<void> run(const Runtime& runtime);

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> create_window();
  Result<void> start_engine(const Runtime& runtime);
  void create_environment();
  void create_controller();
  void retry_or_fail(std::size_t& failed, HRESULT status, const char* step, void (Host::*again)());
  HRESULT on_environment(HRESULT status, com::Environment* environment);
  HRESULT on_controller(HRESULT status, com::Controller* controller);
  Result<void> set_up_view();
  void fit_view();
  void follow_scale();
  void follow_drop_setting();
  void follow_browser_keys(com::Settings* settings);
  void show();
  void post(std::function<void()> task);
  void fail(std::string text);

  // Page requests, messages and navigation.
  HRESULT serve(com::WebResourceRequestedEventArgs* args);
  HRESULT on_web_message(com::WebMessageReceivedEventArgs* args);
  HRESULT on_navigation(com::NavigationStartingEventArgs* args);
  HRESULT on_new_window(com::NewWindowRequestedEventArgs* args);
  HRESULT on_process_failed(com::ProcessFailedEventArgs* args);
  HRESULT on_key(com::AcceleratorKeyPressedEventArgs* args);

  const AppContext& context_;
  const Services& services_;
  HWND window_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  HMODULE engine_library_ = nullptr;
  com::CreateEnvironmentEntry create_entry_ = nullptr;
  RuntimeKind runtime_kind_ = RuntimeKind::evergreen;
  std::wstring profile_folder_;  // the engine's profile: the hub's folder under the cache home
  // Failed attempts so far, and the attempt the retry timer runs next.
  std::size_t environment_failures_ = 0;
  std::size_t controller_failures_ = 0;
  void (Host::*retry_)() = nullptr;
  Owned<com::Environment> environment_;
  Owned<com::Controller> controller_;
  Owned<com::WebView> view_;
  std::unique_ptr<PageBridge> bridge_;
  std::optional<std::string> failure_;
};

LRESULT CALLBACK Host::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Host*>(create->lpCreateParams)->window_ = window;
  }
  auto* host = reinterpret_cast<Host*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (host == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return host->on_message(message, wparam, lparam);
}

LRESULT Host::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      // The minimum inner size, scaled for the window's display; no maximum.
      const SIZE minimum = outer_size(context_.window.min_width, context_.window.min_height, dpi_);
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      return 0;
    }
    case WM_SIZE:
      fit_view();
      return 0;
    case WM_DPICHANGED: {
      // Moved to a display of another scale: the size the system suggests keeps the
      // same size in device-independent pixels; the page is drawn at the new scale.
      dpi_ = HIWORD(wparam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      follow_scale();
      return 0;
    }
    case WM_TIMER:
      if (wparam == kShowTimer) {
        ::KillTimer(window_, kShowTimer);
        if (bridge_) bridge_->latest_show_passed();
        return 0;
      }
      if (wparam == kRetryTimer) {
        ::KillTimer(window_, kRetryTimer);
        if (auto again = std::exchange(retry_, nullptr)) (this->*again)();
        return 0;
      }
      return ::DefWindowProcW(window_, message, wparam, lparam);
    case kRunTask: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window_, message, wparam, lparam);
  }
}

void Host::post(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  if (!::PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
}

void Host::show() {
  ::KillTimer(window_, kShowTimer);
  ::ShowWindow(window_, SW_SHOWDEFAULT);
  ::UpdateWindow(window_);
}

void Host::fail(std::string text) {
  if (!failure_) failure_ = std::move(text);
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void Host::fit_view() {
  if (!controller_ || window_ == nullptr) return;
  // In the window's own pixels: the view fills the whole client area.
  RECT client{};
  ::GetClientRect(window_, &client);
  controller_->put_Bounds(controller_.get(), client);
}

void Host::follow_scale() {
  if (!controller_) return;
  Owned<com::Controller3> scaled;
  if (FAILED(controller_->unknown.QueryInterface(controller_.get(), com::kController3Id,
                                                 reinterpret_cast<void**>(scaled.out()))) ||
      !scaled) {
    return;  // an older runtime follows the display's scale by itself
  }
  scaled->put_RasterizationScale(scaled.get(), static_cast<double>(dpi_) / USER_DEFAULT_SCREEN_DPI);
}

void Host::follow_drop_setting() {
  Owned<com::Controller4> dropping;
  if (FAILED(controller_->unknown.QueryInterface(controller_.get(), com::kController4Id,
                                                 reinterpret_cast<void**>(dropping.out()))) ||
      !dropping) {
    return;  // an older runtime: the page's own refusal is all there is
  }
  dropping->put_AllowExternalDrop(dropping.get(), context_.window.accepts_drops ? TRUE : FALSE);
}

void Host::follow_browser_keys(com::Settings* settings) {
  Owned<com::Settings3> keys;
  if (FAILED(settings->table->unknown.QueryInterface(settings, com::kSettings3Id,
                                                     reinterpret_cast<void**>(keys.out()))) ||
      !keys) {
    return;  // an older runtime: the page keeps the engine from the keys it takes
  }
  keys->put_AreBrowserAcceleratorKeysEnabled(keys.get(),
                                             context_.window.browser_keys ? TRUE : FALSE);
}

Result<void> Host::create_window() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  window_class.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                   ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  if (::RegisterClassExW(&window_class) == 0) {
    return Failure{"cannot register the window class: " +
                   platform::os_error_text(static_cast<int>(::GetLastError()))};
  }
  const WindowSettings& settings = context_.window;
  // The sizes are in device-independent pixels. The system places the window
  // (CW_USEDEFAULT, never centred by us) and only then is its display known: sized
  // first for the system's scale, then again for its display's if that differs.
  dpi_ = dpi_calls().system();
  const SIZE initial = outer_size(settings.width, settings.height, dpi_);
  if (::CreateWindowExW(0, kWindowClass, wide(settings.title).c_str(), kWindowStyle, CW_USEDEFAULT,
                        CW_USEDEFAULT, initial.cx, initial.cy, nullptr, nullptr, instance,
                        this) == nullptr) {
    return Failure{"cannot create the window: " +
                   platform::os_error_text(static_cast<int>(::GetLastError()))};
  }
  if (const UINT dpi = dpi_calls().window(window_); dpi != 0 && dpi != dpi_) {
    dpi_ = dpi;
    const SIZE scaled = outer_size(settings.width, settings.height, dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, scaled.cx, scaled.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Hidden until the bridge says to show it (PageBridge::kLatestShow).
  return {};
}

Result<void> Host::start_engine(const Runtime& runtime) {
  engine_library_ =
      ::LoadLibraryExW(wide(runtime.library).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (engine_library_ == nullptr) {
    return Failure{"cannot load the WebView2 Runtime " + runtime.version + ": " +
                   platform::os_error_text(static_cast<int>(::GetLastError()))};
  }
  create_entry_ = reinterpret_cast<com::CreateEnvironmentEntry>(
      reinterpret_cast<void*>(::GetProcAddress(engine_library_, com::kCreateEnvironmentEntryName)));
  if (create_entry_ == nullptr) {
    return Failure{"the WebView2 Runtime " + runtime.version + " has no environment entry"};
  }
  runtime_kind_ = runtime.kind;
  // The engine keeps its profile in the hub's own folder under the local (not the
  // roaming) application data: %LOCALAPPDATA%\com.tallowby.dashboard.
  const std::optional<EngineFolders> folders = engine_folders(context_.identity);
  if (!folders) return Failure{"no local application data folder for the web view's data"};
  profile_folder_ = wide(folders->cache);
  create_environment();
  return {};
}

// The engine's parts can fail to come up for a moment (its processes still starting,
// a previous instance still shutting down): such a failure is tried again after a
// short wait, a few seconds in all; any other ends the start with the failing step.
void Host::retry_or_fail(std::size_t& failed, HRESULT status, const char* step,
                         void (Host::*again)()) {
  if (SUCCEEDED(status)) status = E_POINTER;  // succeeded without giving the object
  ++failed;
  if (const auto wait = retry_wait(status, failed)) {
    retry_ = again;
    if (::SetTimer(window_, kRetryTimer, static_cast<UINT>(wait->count()), nullptr) != 0) return;
    retry_ = nullptr;
  }
  fail(std::string(step) + ": " + hresult_text(status));
}

void Host::create_environment() {
  auto handler = Callback<com::EnvironmentCompletedHandler, HRESULT, com::Environment*>::make(
      com::kEnvironmentCompletedHandlerId, [this](HRESULT status, com::Environment* environment) {
        return on_environment(status, environment);
      });
  const HRESULT status = create_entry_(true, static_cast<int>(runtime_kind_),
                                       profile_folder_.c_str(), nullptr, handler.get());
  if (FAILED(status)) {
    retry_or_fail(environment_failures_, status, "cannot start the web view",
                  &Host::create_environment);
  }
}

HRESULT Host::on_environment(HRESULT status, com::Environment* environment) {
  if (FAILED(status) || environment == nullptr) {
    retry_or_fail(environment_failures_, status, "cannot start the web view",
                  &Host::create_environment);
    return S_OK;
  }
  environment_ = Owned<com::Environment>::share(environment);
  create_controller();
  return S_OK;
}

void Host::create_controller() {
  auto handler = Callback<com::ControllerCompletedHandler, HRESULT, com::Controller*>::make(
      com::kControllerCompletedHandlerId, [this](HRESULT done, com::Controller* controller) {
        return on_controller(done, controller);
      });
  const HRESULT started =
      environment_->CreateCoreWebView2Controller(environment_.get(), window_, handler.get());
  if (FAILED(started)) {
    retry_or_fail(controller_failures_, started, "cannot create the web view",
                  &Host::create_controller);
  }
}

HRESULT Host::on_controller(HRESULT status, com::Controller* controller) {
  if (FAILED(status) || controller == nullptr) {
    retry_or_fail(controller_failures_, status, "cannot create the web view",
                  &Host::create_controller);
    return S_OK;
  }
  controller_ = Owned<com::Controller>::share(controller);
  follow_scale();
  follow_drop_setting();
  if (Result<void> ready = set_up_view(); !ready) fail(ready.error());
  return S_OK;
}

Result<void> Host::set_up_view() {
  HRESULT status = controller_->get_CoreWebView2(controller_.get(), view_.out());
  if (FAILED(status) || !view_) return Failure{"the web view has no page: " + hresult_text(status)};

  Owned<com::Settings> settings;
  status = view_->get_Settings(view_.get(), settings.out());
  if (FAILED(status) || !settings) return Failure{"no web view settings: " + hresult_text(status)};
  // No engine context menu; Ctrl with +, - or the wheel does not zoom.
  settings->put_AreDefaultContextMenusEnabled(settings.get(), FALSE);
  settings->put_IsZoomControlEnabled(settings.get(), FALSE);
  follow_browser_keys(settings.get());

  auto bridge =
      PageBridge::start(services_, context_.window.start_page,
                        PageBridge::Engine{
                            .view_origin = kHttpViewOrigin,
                            .post = [this](std::function<void()> task) { post(std::move(task)); },
                            .deliver =
                                [this](const std::string& text) {
                                  if (view_)
                                    view_->PostWebMessageAsString(view_.get(), wide(text).c_str());
                                },
                            .shown_address =
                                [this] {
                                  LPWSTR raw = nullptr;
                                  if (!view_ || FAILED(view_->get_Source(view_.get(), &raw)))
                                    return std::string();
                                  return narrow(take_text(raw));
                                },
                            .show_window = [this] { show(); },
                        });
  if (!bridge) return Failure{bridge.error()};
  bridge_ = std::move(bridge).value();
  ::SetTimer(window_, kShowTimer, static_cast<UINT>(PageBridge::kLatestShow.count()), nullptr);

  com::EventToken token{};
  auto resource =
      Callback<com::WebResourceRequestedHandler, com::WebView*,
               com::WebResourceRequestedEventArgs*>::make(com::kWebResourceRequestedHandlerId,
                                                          [this](com::WebView*,
                                                                 com::WebResourceRequestedEventArgs*
                                                                     args) { return serve(args); });
  const std::wstring filter = wide(std::string(kHttpViewOrigin) + "/*");
  view_->AddWebResourceRequestedFilter(view_.get(), filter.c_str(), com::kAllResourceContexts);
  view_->add_WebResourceRequested(view_.get(), resource.get(), &token);

  auto message =
      Callback<com::WebMessageReceivedHandler, com::WebView*, com::WebMessageReceivedEventArgs*>::
          make(com::kWebMessageReceivedHandlerId,
               [this](com::WebView*, com::WebMessageReceivedEventArgs* args) {
                 return on_web_message(args);
               });
  view_->add_WebMessageReceived(view_.get(), message.get(), &token);

  auto navigation =
      Callback<com::NavigationStartingHandler, com::WebView*, com::NavigationStartingEventArgs*>::
          make(com::kNavigationStartingHandlerId,
               [this](com::WebView*, com::NavigationStartingEventArgs* args) {
                 return on_navigation(args);
               });
  view_->add_NavigationStarting(view_.get(), navigation.get(), &token);
  view_->add_FrameNavigationStarting(view_.get(), navigation.get(), &token);

  auto new_window =
      Callback<com::NewWindowRequestedHandler, com::WebView*, com::NewWindowRequestedEventArgs*>::
          make(com::kNewWindowRequestedHandlerId,
               [this](com::WebView*, com::NewWindowRequestedEventArgs* args) {
                 return on_new_window(args);
               });
  view_->add_NewWindowRequested(view_.get(), new_window.get(), &token);

  auto crashed =
      Callback<com::ProcessFailedHandler, com::WebView*, com::ProcessFailedEventArgs*>::make(
          com::kProcessFailedHandlerId, [this](com::WebView*, com::ProcessFailedEventArgs* args) {
            return on_process_failed(args);
          });
  view_->add_ProcessFailed(view_.get(), crashed.get(), &token);

  using KeyCallback = Callback<com::AcceleratorKeyPressedHandler, com::Controller*,
                               com::AcceleratorKeyPressedEventArgs*>;
  auto key = KeyCallback::make(
      com::kAcceleratorKeyPressedHandlerId,
      [this](com::Controller*, com::AcceleratorKeyPressedEventArgs* args) { return on_key(args); });
  controller_->add_AcceleratorKeyPressed(controller_.get(), key.get(), &token);

  // The bridge first, so that it runs before the page's first script on every load;
  // the engine applies a script added before a navigation to that navigation.
  auto added = Callback<com::ScriptAddedHandler, HRESULT, LPCWSTR>::make(
      com::kScriptAddedHandlerId, [this](HRESULT done, LPCWSTR) {
        if (FAILED(done)) fail("cannot install the page bridge: " + hresult_text(done));
        return S_OK;
      });
  status = view_->AddScriptToExecuteOnDocumentCreated(view_.get(), wide(page_scripts()).c_str(),
                                                      added.get());
  if (FAILED(status)) return Failure{"cannot install the page bridge: " + hresult_text(status)};

  fit_view();
  controller_->put_IsVisible(controller_.get(), TRUE);
  status = view_->Navigate(view_.get(), wide(bridge_->start_address()).c_str());
  if (FAILED(status)) return Failure{"cannot load the page: " + hresult_text(status)};
  return {};
}

HRESULT Host::serve(com::WebResourceRequestedEventArgs* args) {
  Owned<com::WebResourceRequest> request;
  if (FAILED(args->table->get_Request(args, request.out())) || !request) return S_OK;
  LPWSTR raw = nullptr;
  request->get_Uri(request.get(), &raw);
  if (context_.assets == nullptr) return S_OK;
  // The filter sends only requests on the view's origin; anything else is answered as
  // not found.
  const AssetResponse served = response_for_request(
      *context_.assets, page_address_from_view(kHttpViewOrigin, narrow(take_text(raw))),
      context_.window.start_page);
  std::string headers;
  for (const auto& [name, value] : served.headers) {
    if (!headers.empty()) headers += "\r\n";
    headers += name + ": " + value;
  }
  IStream* stream = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(served.body.data()),
                                        static_cast<UINT>(served.body.size()));
  if (stream == nullptr) return E_OUTOFMEMORY;
  Owned<com::WebResourceResponse> response;
  const HRESULT made = environment_->CreateWebResourceResponse(
      environment_.get(), stream, served.status, wide(served.reason).c_str(), wide(headers).c_str(),
      response.out());
  stream->Release();
  if (FAILED(made)) return made;
  return args->table->put_Response(args, response.get());
}

HRESULT Host::on_web_message(com::WebMessageReceivedEventArgs* args) {
  // The engine's word for the document that sent the message, never the message's own.
  LPWSTR raw_source = nullptr;
  args->table->get_Source(args, &raw_source);
  const std::string source = narrow(take_text(raw_source));
  LPWSTR raw_text = nullptr;
  const std::string text = SUCCEEDED(args->table->TryGetWebMessageAsString(args, &raw_text))
                               ? narrow(take_text(raw_text))
                               : std::string();
  auto view = std::make_shared<Owned<com::WebView>>(Owned<com::WebView>::share(view_.get()));
  bridge_->receive(source, text, [view](const std::string& reply) {
    (*view)->PostWebMessageAsString(view->get(), wide(reply).c_str());
  });
  return S_OK;
}

HRESULT Host::on_navigation(com::NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  args->table->get_Uri(args, &raw);
  const std::string address = narrow(take_text(raw));
  // The engine does not say how a navigation began: it counts as one without a click.
  const LinkClick navigation{.primary_button = false,
                             .meta_or_alt = false,
                             .ctrl_or_shift = false,
                             .new_window = false,
                             .address = address};
  if (!bridge_->allow_navigation(navigation)) args->table->put_Cancel(args, TRUE);
  return S_OK;
}

HRESULT Host::on_new_window(com::NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->table->get_Uri(args, &raw);
  const std::string address = narrow(take_text(raw));
  BOOL user_initiated = FALSE;
  args->table->get_IsUserInitiated(args, &user_initiated);
  // The engine does not report the keys held, so a click with Alt or Meta counts as
  // one without.
  const LinkClick click{.primary_button = user_initiated != FALSE,
                        .meta_or_alt = false,
                        .ctrl_or_shift = false,
                        .new_window = true,
                        .address = address};
  // Handled: the engine opens no window of its own.
  args->table->put_Handled(args, bridge_->allow_navigation(click) ? FALSE : TRUE);
  return S_OK;
}

HRESULT Host::on_process_failed(com::ProcessFailedEventArgs* args) {
  int kind = -1;
  args->table->get_ProcessFailedKind(args, &kind);
  if (kind == com::kBrowserProcessExited) {
    fail("the web view's browser process ended");
    return S_OK;
  }
  // Other processes (a frame's, the GPU's) come back by themselves.
  if (kind != com::kRenderProcessExited && kind != com::kRenderProcessUnresponsive) return S_OK;
  CrashRecovery::Outcome outcome = bridge_->page_process_ended();
  if (!outcome.reload) {
    fail(std::move(outcome.failure));
    return S_OK;
  }
  view_->Navigate(view_.get(), wide(outcome.address).c_str());
  return S_OK;
}

HRESULT Host::on_key(com::AcceleratorKeyPressedEventArgs* args) {
  int kind = -1;
  UINT key = 0;
  if (FAILED(args->table->get_KeyEventKind(args, &kind)) ||
      FAILED(args->table->get_VirtualKey(args, &key))) {
    return S_OK;
  }
  if (kind != com::kKeyDown && kind != com::kSystemKeyDown) return S_OK;
  // The event says which key; the keys held are the thread's keyboard state, as
  // Microsoft's reference says to read them. A letter's virtual key is its capital.
  const auto held = [](int virtual_key) { return ::GetKeyState(virtual_key) < 0; };
  const KeyPress press{
      .letter = key >= 'A' && key <= 'Z' ? static_cast<char>('a' + (key - 'A')) : '\0',
      .ctrl = held(VK_CONTROL),
      .shift = held(VK_SHIFT),
      .alt = held(VK_MENU),
      .meta = held(VK_LWIN) || held(VK_RWIN),
  };
  switch (window_key_action(press)) {
    case KeyAction::close_window:
      args->table->put_Handled(args, TRUE);
      // As the close button does, once the engine has its answer.
      ::PostMessageW(window_, WM_CLOSE, 0, 0);
      break;
    case KeyAction::page:
      break;
  }
  return S_OK;
}

Result<void> Host::run(const Runtime& runtime) {
  if (Result<void> window = create_window(); !window) return window;
  if (Result<void> engine = start_engine(runtime); !engine) {
    ::DestroyWindow(window_);
    return engine;
  }
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  bridge_.reset();
  if (controller_) controller_->Close(controller_.get());
  view_.reset();
  controller_.reset();
  environment_.reset();
  if (failure_) return Failure{*failure_};
  return {};
}

// COM for the main thread, single-threaded as the engine requires.
class ComApartment {
 public:
  ComApartment() : status_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(status_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT status() const { return status_; }

 private:
  HRESULT status_;
};

}  // namespace

namespace webview2 {

Result<void> run_host(const AppContext& context, const Services& services, const Runtime& runtime) {
  const ComApartment apartment;
  if (FAILED(apartment.status())) {
    return Failure{"cannot start COM: " + hresult_text(apartment.status())};
  }
  Host host(context, services);
  return host.run(runtime);
}

}  // namespace webview2
}  // namespace tallowby::shell
