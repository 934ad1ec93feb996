// The hub's window under WebView2: one top-level window whose whole client area is
// the engine's view of the hub's page. Engine events it translates into the neutral
// bridge's calls: WebResourceRequested (response_for_request), WebMessageReceived
// (PageBridge::receive), NavigationStarting and FrameNavigationStarting, and
// NewWindowRequested (PageBridge::allow_navigation), ProcessFailed
// (PageBridge::page_process_ended; the browser process ending closes the window).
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

std::string hresult_text(HRESULT status) {
  return platform::os_error_text(static_cast<int>(status));
}

// The window's outer size for an inner size in logical pixels, scaled by the display.
SIZE outer_size(int inner_width, int inner_height, DWORD style) {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  RECT rect{0, 0, ::MulDiv(inner_width, dpi, 96), ::MulDiv(inner_height, dpi, 96)};
  ::AdjustWindowRectEx(&rect, style, FALSE, 0);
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
  HRESULT on_environment(HRESULT status, com::Environment* environment);
  HRESULT on_controller(HRESULT status, com::Controller* controller);
  Result<void> set_up_view();
  void fit_view();
  void post(std::function<void()> task);
  void fail(std::string text);

  // Page requests, messages and navigation.
  HRESULT serve(com::WebResourceRequestedEventArgs* args);
  HRESULT on_web_message(com::WebMessageReceivedEventArgs* args);
  HRESULT on_navigation(com::NavigationStartingEventArgs* args);
  HRESULT on_new_window(com::NewWindowRequestedEventArgs* args);
  HRESULT on_process_failed(com::ProcessFailedEventArgs* args);

  const AppContext& context_;
  const Services& services_;
  HWND window_ = nullptr;
  SIZE minimum_{};
  HMODULE engine_library_ = nullptr;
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
    case WM_GETMINMAXINFO:
      // The minimum inner size; no maximum.
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{minimum_.cx, minimum_.cy};
      return 0;
    case WM_SIZE:
      fit_view();
      return 0;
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

void Host::fail(std::string text) {
  if (!failure_) failure_ = std::move(text);
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void Host::fit_view() {
  if (!controller_ || window_ == nullptr) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  controller_->put_Bounds(controller_.get(), client);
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
  const DWORD style = WS_OVERLAPPEDWINDOW;
  const WindowSettings& settings = context_.window;
  const SIZE initial = outer_size(settings.width, settings.height, style);
  minimum_ = outer_size(settings.min_width, settings.min_height, style);
  // Placed by the system: CW_USEDEFAULT, never centred by us.
  if (::CreateWindowExW(0, kWindowClass, wide(settings.title).c_str(), style, CW_USEDEFAULT,
                        CW_USEDEFAULT, initial.cx, initial.cy, nullptr, nullptr, instance,
                        this) == nullptr) {
    return Failure{"cannot create the window: " +
                   platform::os_error_text(static_cast<int>(::GetLastError()))};
  }
  ::ShowWindow(window_, SW_SHOWDEFAULT);
  ::UpdateWindow(window_);
  return {};
}

Result<void> Host::start_engine(const Runtime& runtime) {
  engine_library_ =
      ::LoadLibraryExW(wide(runtime.library).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (engine_library_ == nullptr) {
    return Failure{"cannot load the WebView2 Runtime " + runtime.version + ": " +
                   platform::os_error_text(static_cast<int>(::GetLastError()))};
  }
  const auto entry = reinterpret_cast<com::CreateEnvironmentEntry>(
      reinterpret_cast<void*>(::GetProcAddress(engine_library_, com::kCreateEnvironmentEntryName)));
  if (entry == nullptr) {
    return Failure{"the WebView2 Runtime " + runtime.version + " has no environment entry"};
  }
  // The engine keeps its profile in the hub's own folder under the local (not the
  // roaming) application data: %LOCALAPPDATA%\com.tallowby.dashboard.
  const std::optional<EngineFolders> folders = engine_folders(context_.identity);
  if (!folders) return Failure{"no local application data folder for the web view's data"};
  const std::wstring data_folder = wide(folders->cache);
  auto handler = Callback<com::EnvironmentCompletedHandler, HRESULT, com::Environment*>::make(
      com::kEnvironmentCompletedHandlerId, [this](HRESULT status, com::Environment* environment) {
        return on_environment(status, environment);
      });
  const HRESULT status = entry(true, 0, data_folder.c_str(), nullptr, handler.get());
  if (FAILED(status)) return Failure{"cannot start the web view: " + hresult_text(status)};
  return {};
}

HRESULT Host::on_environment(HRESULT status, com::Environment* environment) {
  if (FAILED(status) || environment == nullptr) {
    fail("cannot start the web view: " + hresult_text(status));
    return S_OK;
  }
  environment_ = Owned<com::Environment>::share(environment);
  auto handler = Callback<com::ControllerCompletedHandler, HRESULT, com::Controller*>::make(
      com::kControllerCompletedHandlerId, [this](HRESULT done, com::Controller* controller) {
        return on_controller(done, controller);
      });
  const HRESULT started =
      environment_->CreateCoreWebView2Controller(environment_.get(), window_, handler.get());
  if (FAILED(started)) fail("cannot create the web view: " + hresult_text(started));
  return S_OK;
}

HRESULT Host::on_controller(HRESULT status, com::Controller* controller) {
  if (FAILED(status) || controller == nullptr) {
    fail("cannot create the web view: " + hresult_text(status));
    return S_OK;
  }
  controller_ = Owned<com::Controller>::share(controller);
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

  // Events go to the top document, which the navigation lock keeps on the hub's page.
  auto bridge = PageBridge::start(
      services_, context_.window.start_page,
      [this](std::function<void()> task) { post(std::move(task)); },
      [this](const std::string& text) {
        if (view_) view_->PostWebMessageAsString(view_.get(), wide(text).c_str());
      });
  if (!bridge) return Failure{bridge.error()};
  bridge_ = std::move(bridge).value();

  com::EventToken token{};
  auto resource =
      Callback<com::WebResourceRequestedHandler, com::WebView*,
               com::WebResourceRequestedEventArgs*>::make(com::kWebResourceRequestedHandlerId,
                                                          [this](com::WebView*,
                                                                 com::WebResourceRequestedEventArgs*
                                                                     args) { return serve(args); });
  const std::wstring filter = wide(std::string(kViewOrigin) + "/*");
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
  const std::string start = view_address_for(start_address(context_.window.start_page));
  status = view_->Navigate(view_.get(), wide(start).c_str());
  if (FAILED(status)) return Failure{"cannot load the page: " + hresult_text(status)};
  return {};
}

HRESULT Host::serve(com::WebResourceRequestedEventArgs* args) {
  Owned<com::WebResourceRequest> request;
  if (FAILED(args->table->get_Request(args, request.out())) || !request) return S_OK;
  LPWSTR raw = nullptr;
  request->get_Uri(request.get(), &raw);
  const std::string address = narrow(take_text(raw));
  if (!is_view_address(address)) return S_OK;  // not ours: the engine's own response
  if (context_.assets == nullptr) return S_OK;
  const AssetResponse served =
      response_for_request(*context_.assets, page_address_for(address), context_.window.start_page);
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
  const std::string page_address = page_address_for(narrow(take_text(raw_source)));
  LPWSTR raw_text = nullptr;
  const std::string text = SUCCEEDED(args->table->TryGetWebMessageAsString(args, &raw_text))
                               ? narrow(take_text(raw_text))
                               : std::string();
  auto view = std::make_shared<Owned<com::WebView>>(Owned<com::WebView>::share(view_.get()));
  bridge_->receive(page_address, text, [view](const std::string& reply) {
    (*view)->PostWebMessageAsString(view->get(), wide(reply).c_str());
  });
  return S_OK;
}

HRESULT Host::on_navigation(com::NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  args->table->get_Uri(args, &raw);
  const std::string address = page_address_for(narrow(take_text(raw)));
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
  const std::string address = page_address_for(narrow(take_text(raw)));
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
  view_->Navigate(view_.get(), wide(view_address_for(outcome.address)).c_str());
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
